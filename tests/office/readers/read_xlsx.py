"""Prints what openpyxl finds in a .xlsx: per sheet its name, used range, frozen panes, auto-filter,
every cell value with its type, the header row's font and fill, and the column widths."""
import json
import sys

import openpyxl
from openpyxl.utils import get_column_letter

workbook = openpyxl.load_workbook(sys.argv[1])
sheets = []
for sheet in workbook.worksheets:
    # Dense rows for small sheets; a large one lists only the cells it stores, by name.
    rows = []
    cells = {}
    if sheet.max_row * sheet.max_column <= 100000:
        for row in sheet.iter_rows(min_row=1, max_row=sheet.max_row, max_col=sheet.max_column):
            rows.append([{"value": cell.value, "type": cell.data_type} for cell in row])
    else:
        for cell in sheet._cells.values():
            cells[cell.coordinate] = {"value": cell.value, "type": cell.data_type}
    header = []
    for cell in sheet[1]:
        header.append({
            "bold": bool(cell.font.b),
            "color": cell.font.color.rgb if cell.font.color is not None else None,
            "fill": cell.fill.fill_type,
            "fill_color": cell.fill.fgColor.rgb if cell.fill.fill_type else None,
        })
    widths = {}
    for index in range(1, sheet.max_column + 1):
        letter = get_column_letter(index)
        if letter in sheet.column_dimensions and sheet.column_dimensions[letter].width:
            widths[letter] = sheet.column_dimensions[letter].width
    sheets.append({
        "name": sheet.title,
        "dimensions": sheet.dimensions,
        "freeze_panes": sheet.freeze_panes,
        "auto_filter": sheet.auto_filter.ref,
        "rows": rows,
        "cells": cells,
        "header": header,
        "widths": widths,
    })
print(json.dumps({"sheets": sheets}, ensure_ascii=False, default=str))
