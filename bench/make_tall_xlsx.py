#!/usr/bin/python3
"""Writes a tall .xlsx for the streaming benchmark: one sheet of ROWS rows x
10 columns (cells without references, as lean writers leave them) (whole numbers, decimals, dates, booleans and three columns of
shared strings from a small table), the sheet part deflated as it is
generated, so that neither the rows nor the XML are ever held whole. The
file is generated, never committed.

Usage: make_tall_xlsx.py OUT.xlsx [ROWS] [--level N]
  ROWS defaults to 10,000,000; --level is zlib's (default 6, as office
  suites write).
"""
import random
import sys
import zipfile

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
    '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
    '</Types>')
ROOT_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
    '</Relationships>')
WORKBOOK = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
    '<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>')
WORKBOOK_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
    '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>'
    '<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
    '</Relationships>')
STYLES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
    '<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></numFmts>'
    '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
    '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
    '<borders count="1"><border/></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
    '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
    '</styleSheet>')
WORDS = ["alpha", "beta", "gamma", "delta", "total", "north", "south", "east", "west", "other",
         "Зелёный", "Ωmega", "東京", "Zürich", "Kraków", "São Paulo"]


def shared_strings():
    items = "".join(f"<si><t>{w}</t></si>" for w in WORDS)
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
            f'count="{len(WORDS)}" uniqueCount="{len(WORDS)}">{items}</sst>')


def rows(count, rng):
    n = len(WORDS)
    for r in range(1, count + 1):
        yield (f'<row r="{r}"><c><v>{r}</v></c>'
               f'<c><v>{rng.randint(-999999, 999999) / 100}</v></c>'
               f'<c t="s"><v>{rng.randrange(n)}</v></c>'
               f'<c><v>{rng.randrange(10000)}</v></c>'
               f'<c s="1"><v>{36526 + rng.randrange(9000)}</v></c>'
               f'<c><v>{rng.randrange(10000) / 10000}</v></c>'
               f'<c t="s"><v>{r % n}</v></c>'
               f'<c t="b"><v>{int(r % 3 == 0)}</v></c>'
               f'<c><v>{rng.randrange(-5000, 5000)}</v></c>'
               f'<c t="s"><v>{rng.randrange(n)}</v></c></row>')


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    level = 6
    if "--level" in sys.argv:
        level = int(sys.argv[sys.argv.index("--level") + 1])
        args.remove(str(level))
    out = args[0]
    count = int(args[1]) if len(args) > 1 else 10_000_000
    rng = random.Random(20270104)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=level) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", ROOT_RELS)
        z.writestr("xl/workbook.xml", WORKBOOK)
        z.writestr("xl/_rels/workbook.xml.rels", WORKBOOK_RELS)
        z.writestr("xl/styles.xml", STYLES)
        z.writestr("xl/sharedStrings.xml", shared_strings())
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as part:
            part.write(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                       b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                       + f'<dimension ref="A1:J{count}"/>'.encode() + b"<sheetData>")
            batch = []
            for row in rows(count, rng):
                batch.append(row)
                if len(batch) == 10000:
                    part.write("".join(batch).encode())
                    batch.clear()
            part.write("".join(batch).encode())
            part.write(b"</sheetData></worksheet>")


if __name__ == "__main__":
    main()
