#!/usr/bin/env python3
"""Reads SpreadsheetML 2003 files back with LibreOffice and Gnumeric and
compares every cell with the expectation written beside each file
(NAME.xml and NAME.expect: row, column, type, number, text per line).
Exit 77 when neither tool is installed."""
import glob, gzip, os, shutil, subprocess, sys, tempfile
import xml.etree.ElementTree as ET

STRING, INTEGER, NUMBER, BOOLEAN, DATE, TIME, DATETIME, ERROR, PERCENT = 3, 1, 2, 4, 5, 6, 7, 8, 9

def unescape(s):
    return s.replace('\\t', '\t').replace('\\n', '\n').replace('\\r', '\r').replace('\\\\', '\\')

def expected_cells(path):
    cells = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            r, c, t, n, text = line.rstrip('\n').split('\t', 4)
            text = unescape(text).replace('\r\n', '\n').replace('\r', '\n')
            text = ''.join(ch for ch in text if ch in '\t\n' or ord(ch) >= 32)
            cells[(int(r), int(c))] = (int(t), float(n), text)
    return cells

NS = {'table': 'urn:oasis:names:tc:opendocument:xmlns:table:1.0',
      'office': 'urn:oasis:names:tc:opendocument:xmlns:office:1.0',
      'text': 'urn:oasis:names:tc:opendocument:xmlns:text:1.0'}
def q(prefix, name): return '{%s}%s' % (NS[prefix], name)

def paragraph_text(p):
    out = [p.text or '']
    for child in p:
        tag = child.tag
        if tag == q('text', 's'): out.append(' ' * int(child.get(q('text', 'c'), '1')))
        elif tag == q('text', 'tab'): out.append('\t')
        elif tag == q('text', 'line-break'): out.append('\n')
        else: out.append(paragraph_text(child))
        out.append(child.tail or '')
    return ''.join(out)

def read_fods(path):
    cells = {}
    table = ET.parse(path).getroot().find('.//table:table', NS)
    r = 0
    for row in table.iter(q('table', 'table-row')):
        rrep = int(row.get(q('table', 'number-rows-repeated'), '1'))
        c = 0
        for cell in row:
            crep = int(cell.get(q('table', 'number-columns-repeated'), '1'))
            kind = cell.get(q('office', 'value-type'))
            if kind and rrep == 1:
                value = {'float': cell.get(q('office', 'value')),
                         'percentage': cell.get(q('office', 'value')),
                         'currency': cell.get(q('office', 'value')),
                         'date': cell.get(q('office', 'date-value')),
                         'time': cell.get(q('office', 'time-value')),
                         'boolean': cell.get(q('office', 'boolean-value'))}.get(kind)
                if kind == 'string':
                    value = '\n'.join(paragraph_text(p) for p in cell.findall('text:p', NS))
                for k in range(crep): cells[(r, c + k)] = (kind, value)
            c += crep
        r += rrep
    return cells

def read_gnumeric(path):
    root = ET.fromstring(gzip.open(path).read())
    cells = {}
    for cell in root.iter():
        if cell.tag.endswith('}Cell'):
            kind = cell.get('ValueType')
            if kind and kind != '10':
                cells[(int(cell.get('Row')), int(cell.get('Col')))] = (kind, cell.text or '')
    return cells

def lo_matches(want, got):
    t, n, text = want
    kind, value = got
    if t in (STRING, ERROR): return kind == 'string' and value == text
    # Flat ODS carries 15 significant digits; a percentage must keep its style.
    if t == PERCENT:
        return kind == 'percentage' and abs(float(value) - n) <= abs(n) * 1e-14
    if t in (INTEGER, NUMBER):
        return kind in ('float', 'percentage', 'currency') and abs(float(value) - n) <= abs(n) * 1e-14
    # LibreOffice keeps some booleans as the numbers 1 and 0 with a logical format.
    if t == BOOLEAN:
        return (kind == 'boolean' and value == ('true' if n else 'false')) or \
               (kind == 'float' and float(value) == n)
    if t in (DATE, TIME, DATETIME):
        if n < 61: return kind in ('date', 'time')  # before 1 March 1900 the calendars differ
        return kind == 'date' and value.split('.')[0] == text[:len(value.split('.')[0])]
    return False

def gnumeric_matches(want, got):
    t, n, text = want
    kind, value = got
    if t in (STRING, ERROR): return kind == '60' and value == text
    if t in (INTEGER, NUMBER, PERCENT): return kind == '40' and float(value) == n
    # Gnumeric's importer turns Boolean data into the numbers 1 and 0.
    if t == BOOLEAN:
        return (kind == '20' and value.upper() == ('TRUE' if n else 'FALSE')) or \
               (kind == '40' and float(value) == n)
    if t in (DATE, TIME, DATETIME):
        return kind == '40' and (n < 61 or abs(float(value) - n) < 1e-6)
    return False

def compare(name, tool, expected, got, matches, problems):
    for pos, want in sorted(expected.items()):
        if pos not in got: problems.append('%s %s %s: missing, want %r' % (tool, name, pos, want))
        elif not matches(want, got[pos]):
            problems.append('%s %s %s: got %r, want %r' % (tool, name, pos, got[pos], want))
    for pos in sorted(set(got) - set(expected)):
        problems.append('%s %s %s: extra %r' % (tool, name, pos, got[pos]))

def main(folder):
    soffice, ssconvert = shutil.which('soffice'), shutil.which('ssconvert')
    if not soffice and not ssconvert:
        print('neither soffice nor ssconvert is installed'); return 77
    files = sorted(glob.glob(os.path.join(folder, '*.xml')))
    problems = []
    with tempfile.TemporaryDirectory() as work:
        if soffice:
            subprocess.run([soffice, '-env:UserInstallation=file://' + work + '/profile', '--headless',
                            '--infilter=MS Excel 2003 XML', '--convert-to', 'fods', '--outdir', work]
                           + files, check=True, capture_output=True, timeout=600)
        for f in files:
            name = os.path.basename(f)[:-4]
            expected = expected_cells(f[:-4] + '.expect')
            if soffice:
                fods = os.path.join(work, name + '.fods')
                if not os.path.exists(fods): problems.append('soffice %s: not converted' % name)
                else: compare(name, 'soffice', expected, read_fods(fods), lo_matches, problems)
            if ssconvert:
                out = os.path.join(work, name + '.gnumeric')
                subprocess.run([ssconvert, '--import-type=Gnumeric_Excel:excel_xml', f, out],
                               check=True, capture_output=True, timeout=300)
                compare(name, 'ssconvert', expected, read_gnumeric(out), gnumeric_matches, problems)
    for p in problems[:60]: print(p)
    print('%d files, %d problems, tools: %s' % (len(files), len(problems),
          ' '.join(t for t in ('soffice' if soffice else '', 'ssconvert' if ssconvert else '') if t)))
    return 1 if problems else 0

if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
