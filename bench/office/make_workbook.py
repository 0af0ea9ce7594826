#!/usr/bin/env python3
"""A large workbook for the preview benchmark, its parts written directly.
Usage: make_workbook.py OUT ROWS STRING_COLUMNS NUMBER_COLUMNS
Every text cell names its own shared string (ROWS x STRING_COLUMNS strings)."""
import sys
import zipfile

out, rows, texts, numbers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def column(n):
    name = ""
    while n:
        n, rest = divmod(n - 1, 26)
        name = chr(65 + rest) + name
    return name


with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/'
               'package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-'
               'package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/></Types>')
    z.writestr("_rels/.rels", f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" '
               f'Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr("xl/workbook.xml", f'<workbook {NS} xmlns:r="{REL}"><sheets><sheet name="数据" sheetId="1" '
               'r:id="rId1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" '
               f'Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" '
               f'Type="{REL}/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
    last = column(texts + numbers)
    with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as part:
        part.write(f'<worksheet {NS}><dimension ref="A1:{last}{rows}"/><sheetData>'.encode())
        index = 0
        chunk = []
        for r in range(1, rows + 1):
            cells = []
            for c in range(1, texts + 1):
                cells.append(f'<c r="{column(c)}{r}" t="s"><v>{index}</v></c>')
                index += 1
            for c in range(texts + 1, texts + numbers + 1):
                cells.append(f'<c r="{column(c)}{r}"><v>{r * c}</v></c>')
            chunk.append(f'<row r="{r}">{"".join(cells)}</row>')
            if len(chunk) == 1000:
                part.write("".join(chunk).encode())
                chunk = []
        part.write(("".join(chunk) + "</sheetData></worksheet>").encode())
    count = rows * texts
    with z.open("xl/sharedStrings.xml", "w", force_zip64=True) as part:
        part.write(f'<sst {NS} count="{count}" uniqueCount="{count}">'.encode())
        chunk = []
        for i in range(count):
            chunk.append(f"<si><t>文本 {i}</t></si>")
            if len(chunk) == 10000:
                part.write("".join(chunk).encode())
                chunk = []
        part.write(("".join(chunk) + "</sst>").encode())
