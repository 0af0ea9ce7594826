#!/usr/bin/env python3
"""The peer of bench_office write-xlsx: the same sheet through openpyxl's write-only mode.
Usage: openpyxl_write.py ROWS COLUMNS OUT   prints "<milliseconds> <peak KiB>"."""
import resource
import sys
import time

from openpyxl import Workbook

rows, columns, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
start = time.monotonic()
book = Workbook(write_only=True)
sheet = book.create_sheet("数据")
for r in range(1, rows + 1):
    sheet.append([f"r{r}c{c}" if c % 2 == 1 else r * 0.5 + c for c in range(1, columns + 1)])
book.save(out)


def peak_kib():
    # This process's own peak: getrusage's would also count the process that started it, before exec.
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


print(f"{(time.monotonic() - start) * 1000:.1f} {peak_kib()}")
