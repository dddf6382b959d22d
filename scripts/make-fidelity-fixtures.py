#!/usr/bin/python3
"""Writes the fixtures that show how real writers lay out binary workbooks:
xlwt's formulas without cached results and PALETTE after the XF records,
LibreOffice's UTF-8 property sets. Run from the repository root; needs
python3-xlwt and libreoffice-calc (soffice on the PATH)."""
import os
import shutil
import subprocess
import tempfile

import xlwt

FIXTURES = "tests/fixtures"


def xlwt_palette():
    book = xlwt.Workbook()
    xlwt.add_palette_colour("rose", 0x21)
    book.set_colour_RGB(0x21, 251, 228, 228)
    sheet = book.add_sheet("Fills")
    rose = xlwt.easyxf("pattern: pattern solid, fore_colour rose")
    yellow = xlwt.easyxf("pattern: pattern solid, fore_colour yellow")
    sheet.write(0, 0, "rose", rose)
    sheet.write(1, 0, "yellow", yellow)
    sheet.write(2, 0, "no fill")
    sheet.write(0, 1, xlwt.Formula('"ab"&"cd"'))
    sheet.write(1, 1, xlwt.Formula("1+2"))
    sheet.write(2, 1, xlwt.Formula('IF(A3="","x",A1)'))
    book.save(os.path.join(FIXTURES, "biff8-xlwt-palette.xls"))


FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0"
 xmlns:dc="http://purl.org/dc/elements/1.1/" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:meta>
  <dc:title>Récapitulatif</dc:title>
  <dc:subject>Übersicht</dc:subject>
  <meta:initial-creator>José Müller</meta:initial-creator>
  <dc:creator>José Müller</dc:creator>
  <meta:keyword>données</meta:keyword>
 </office:meta>
 <office:body><office:spreadsheet><table:table table:name="Données"><table:table-row>
  <table:table-cell office:value-type="string"><text:p>Café crème</text:p></table:table-cell>
  <table:table-cell office:value-type="float" office:value="1.5"><text:p>1.5</text:p></table:table-cell>
 </table:table-row></table:table></office:spreadsheet></office:body>
</office:document>
"""


def lo_properties():
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "biff8-lo-utf8-properties.fods")
        with open(source, "w", encoding="utf-8") as f:
            f.write(FODS)
        subprocess.run(["soffice", "--headless", "--convert-to", "xls", "--outdir", work, source],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.copy(os.path.join(work, "biff8-lo-utf8-properties.xls"), FIXTURES)


if __name__ == "__main__":
    xlwt_palette()
    lo_properties()
