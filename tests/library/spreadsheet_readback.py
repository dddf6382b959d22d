#!/usr/bin/env python3
"""Reads .xlsx and .wks files back with the tools installed and compares
every cell with the expectation written beside each file (NAME.expect:
row, column, type, number, text per line).
.xlsx: unzip -t, openpyxl and LibreOffice; .wks: LibreOffice and Gnumeric.
Exit 77 when none of the tools is installed."""
import datetime, glob, os, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from excelxml_readback import (STRING, INTEGER, NUMBER, BOOLEAN, DATE, TIME, DATETIME, ERROR, PERCENT,
                               expected_cells, read_fods, read_gnumeric, lo_matches, compare)

try:
    import openpyxl
except ImportError:
    # Debian's package, when this python is not the system one.
    sys.path.append('/usr/lib/python3/dist-packages')
    try:
        import openpyxl
    except ImportError:
        openpyxl = None

def without_empty_texts(cells):
    return {p: v for p, v in cells.items() if not (v[0] in (STRING, ERROR) and v[2] == '')}

def as_lotus(cells):
    """Labels are code page 850 and at most 253 bytes."""
    out = {}
    for pos, (t, n, text) in cells.items():
        if t in (STRING, ERROR):
            text = text.replace('\x00', '').encode('cp850', 'replace').decode('cp850')[:253]
        out[pos] = (t, n, text)
    return out

def read_openpyxl(path):
    sheet = openpyxl.load_workbook(path).worksheets[0]
    return {(c.row - 1, c.column - 1): c.value for row in sheet.iter_rows() for c in row
            if c.value is not None}

def openpyxl_matches(want, got):
    t, n, text = want
    if t in (STRING, ERROR): return isinstance(got, str) and got == text
    if t == BOOLEAN: return got is (n != 0)
    if t in (INTEGER, NUMBER, PERCENT): return not isinstance(got, bool) and isinstance(got, (int, float)) and got == n
    if t in (DATE, TIME, DATETIME):
        if n < 0: return got == n
        if not isinstance(got, (datetime.datetime, datetime.date, datetime.time)): return False
        from openpyxl.utils.datetime import to_excel
        return n < 61 or abs(to_excel(got) - n) < 1e-6
    return False

def lotus_lo_matches(want, got):
    t, n, text = want
    kind, value = got
    if t in (STRING, ERROR): return kind == 'string' and value == text
    # LibreOffice's Lotus import rounds a date-time to the nearest day.
    if t in (DATE, DATETIME) and kind == 'date':
        day = datetime.date(1899, 12, 30) + datetime.timedelta(days=round(n))
        return n < 61 or value[:10] == day.isoformat()
    # It also keeps numbers in single precision.
    if t == PERCENT: return kind == 'percentage' and abs(float(value) - n) <= abs(n) * 1e-7
    return kind in ('float', 'percentage', 'currency', 'time', 'date') and \
        (kind != 'float' or abs(float(value) - n) <= abs(n) * 1e-7)

def lotus_gnumeric_matches(want, got):
    t, n, text = want
    kind, value = got
    if t in (STRING, ERROR): return kind == '60' and value == text
    return kind == '40' and float(value) == n

def main(folder):
    soffice, ssconvert, unzip = shutil.which('soffice'), shutil.which('ssconvert'), shutil.which('unzip')
    xlsx = sorted(glob.glob(os.path.join(folder, '*.xlsx')))
    wks = sorted(glob.glob(os.path.join(folder, '*.wks')))
    tools = [name for name, present in (('unzip', unzip), ('openpyxl', openpyxl), ('soffice', soffice),
                                        ('ssconvert', ssconvert)) if present]
    if not tools:
        print('none of unzip, openpyxl, soffice, ssconvert is installed'); return 77
    problems = []
    with tempfile.TemporaryDirectory() as work:
        if soffice:
            # One start of LibreOffice for every file; the stems differ by kind.
            subprocess.run([soffice, '-env:UserInstallation=file://' + work + '/profile', '--headless',
                            '--convert-to', 'fods', '--outdir', work] + xlsx + wks,
                           check=True, capture_output=True, timeout=900)
        for f in xlsx + wks:
            name = os.path.basename(f)
            stem, kind = os.path.splitext(name)
            expected = without_empty_texts(expected_cells(f + '.expect'))
            if kind == '.wks': expected = as_lotus(expected)
            if kind == '.xlsx' and unzip:
                if subprocess.run([unzip, '-tq', f], capture_output=True).returncode != 0:
                    problems.append('unzip -t %s: failed' % name)
            if kind == '.xlsx' and openpyxl:
                compare(name, 'openpyxl', expected, read_openpyxl(f), openpyxl_matches, problems)
            if soffice:
                fods = os.path.join(work, stem + '.fods')
                if not os.path.exists(fods): problems.append('soffice %s: not converted' % name)
                else:
                    compare(name, 'soffice', expected, read_fods(fods),
                            lo_matches if kind == '.xlsx' else lotus_lo_matches, problems)
            if kind == '.wks' and ssconvert:
                out = os.path.join(work, stem + '.gnumeric')
                subprocess.run([ssconvert, f, out], check=True, capture_output=True, timeout=300)
                compare(name, 'ssconvert', expected, read_gnumeric(out), lotus_gnumeric_matches, problems)
    for p in problems[:60]: print(p)
    print('%d files, %d problems, tools: %s' % (len(xlsx) + len(wks), len(problems), ' '.join(tools)))
    return 1 if problems else 0

if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
