"""Tabulon: read spreadsheet workbooks from Python.

A thin, pure-Python layer over the C library libtabulon (loaded with
ctypes; nothing is compiled).  It reads binary workbooks (BIFF2 to BIFF8,
``.xls``) and Office Open XML packages (``.xlsx``, ``.xlsm``, ``.xlsb``) and
gives their contents as Python values.

Opening
-------
::

    import tabulon

    with tabulon.open("book.xls") as book:
        print(book.sheet_names)              # ['Data', 'Summary']
        sheet = book["Data"]                 # or book[0]
        for row in sheet.rows():             # lists of typed values
            print(row)

``tabulon.open(path)`` returns a :class:`Workbook`; ``path`` may also be
``bytes`` or a binary file object (``open(..., "rb")``, ``io.BytesIO``, an
HTTP response).  The bytes tell the format, whatever the name.
``tabulon.open(path, password="...")`` opens an encrypted one (one saved
with Excel's default password opens without).  It raises
:class:`FileNotFoundError` when the file does not exist,
:class:`WrongPasswordError` when the password does not open it,
:class:`EncryptedWorkbookError` for a password-protected workbook opened
without its password, and :class:`WorkbookError` with the library's reason
otherwise.  ``tabulon.encryption(path)`` names how a file is encrypted
(None when it is not).  A closed
workbook (after ``close()`` or the ``with`` block) raises ValueError on
every use.

Workbook
--------
``sheet_names``, ``book[i]`` / ``book[name]``, iteration over sheets,
``names`` (defined names: name -> definition), ``properties`` (title,
author, ... as a dict), ``version`` (8 for ``.xls`` of 1997 and later, 12
for Open XML), ``encrypted`` and ``encryption``.  ``save(path, format=None,
sheet=None)`` writes the workbook whole (or one sheet) as ``.xlsx`` or
SpreadsheetML 2003 (``.xml``), with its sheet names, cell types, number
formats, widths, formulas and names.

Sheet
-----
``shape`` is (rows, columns).  ``rows()`` iterates lists of values, read
in blocks of rows with one library call per block -- the fast way to read a
sheet; ``values()`` is the whole list.  ``cell(row, col)`` (0-based) gives
a :class:`Cell`; ``sheet[row, col]`` its value.  ``column_widths`` and
``row_heights`` are the stored sizes.  ``to_pandas(header=0)`` builds a
DataFrame when pandas is installed; ``to_pandas(merged="fill")`` repeats
each merged range's top-left value over the range.  For large sheets,
``iter_rows(block_size=None)`` (and ``book.stream(sheet)``) gives the rows of
``values()`` from the library's row stream, never holding the sheet in
Python, and ``to_pandas(chunksize=N)`` yields DataFrames of N rows as
``pandas.read_csv(chunksize=N)`` does.

Sheet structure
---------------
``sheet.merged_ranges`` (:class:`CellRange` tuples: first and last row and
column from 0, ``(row, col) in r`` tests a cell), ``sheet.hyperlinks``
(:class:`Hyperlink`: range, target, location, tooltip), ``sheet.comments``
(:class:`Comment`: row, col, author, text), ``sheet.hidden_rows`` and
``sheet.hidden_columns`` (indexes), ``sheet.freeze_panes`` ((rows, columns)
or None), ``sheet.visibility`` ("visible", "hidden", "veryHidden"), and
``book.tabs``: every tab as a :class:`Tab` (name, kind "worksheet",
"chart", "macro", "dialog" or "module", visibility, sheet index or None),
which for an .xls also lists the chart sheets ``book`` leaves out.

Values
------
Text is ``str``; a number is an ``int`` when it is a whole number (as
pandas reads workbooks: the library keeps every number as a double, and
the integers files store, RK integers and ``<v>42</v>``, are whole), else
a ``float`` (a percentage is its fraction: 0.25 for "25%"); booleans are
``bool``;
empty cells are None; an error value is its text (``"#DIV/0!"``, with
``Cell.kind`` "unknown").  Dates are rounded to the millisecond and then: less than one day is
a ``datetime.time``, a whole number of days a ``datetime.date``, anything
else a ``datetime.datetime``.  Serials follow the spreadsheet's calendar,
as openpyxl, xlrd and pandas read them: serial 1 is 1900-01-01 (serials
below 60 count the 29 February 1900 that never was, and 60 itself reads
1900-02-28).  Workbooks on the 1904 date system read the same calendar
dates.

Display text
------------
``sheet.display_rows()`` iterates the rows as lists of ``str``, each cell
as the spreadsheet shows it through its number format: ``"4.20"`` under
``0.00``, ``"1,234,567"`` under ``#,##0``, ``"2014/01/16 16:00"`` under
``yyyy/mm/dd hh:mm``, ``"24:00"`` under ``[h]:mm``, booleans ``TRUE`` and
``FALSE``, errors their text, "" for an empty cell.  ``Cell.display`` is
one cell's and ``Cell.display_color`` the colour its format names (``"#FF0000"`` for
``[Red]``, else None); ``tabulon.format_number(value, code, date1904=False)`` shows a
number through any code.  The typed values of ``rows()`` and ``values()``
are unchanged by it.

Cell
----
``value``, ``display`` (as the spreadsheet shows it), ``text`` (the
library's described text), ``formula`` (``"=A1*2"``
or None), ``kind`` (the library's cell type) and ``style`` (a
:class:`Style`: number format, font, colours, alignment).

Conversion
----------
``tabulon.convert(src, dst, fmt, sheet=0, delimiter=",", quote='"')``
writes the first sheet (or the one named; ``sheet="all"`` numbers a file
per sheet) as CSV, HTML or XML in UTF-8, or as SpreadsheetML 2003
(``excelxml``), Lotus 1-2-3 (``lotus``) or ``xlsx`` through the library's
converters.  ``src`` is what ``open`` takes, or an open Workbook.

Many workbooks with Dask
------------------------
``tabulon.dask.read_excel(paths_or_glob, sheet=0, header=0, dtype=None,
blocksize=None, include_path_column=False)`` (module :mod:`tabulon.dask`,
imported on its own: it needs Dask) gives one sheet of many workbooks as a
lazy ``dask.dataframe.DataFrame``, a partition per workbook or per
``blocksize`` rows, with the columns ``to_pandas()`` gives; it runs on a
``distributed`` cluster unchanged.  ``help(tabulon.dask)`` tells more.

Finding the library
-------------------
In order: the path in the ``TABULON_LIBRARY`` environment variable; a
``libtabulon.so`` next to this package; the library directory of the
``cmake --install`` that installed the package; the ``build`` directory of
the source tree the package runs from; the system loader
(``libtabulon.so.3``).  ``tabulon.library_path`` tells which was loaded.

The library is not thread-safe: use a workbook from one thread at a time.
"""
from ._book import (Cell, EncryptedWorkbookError, Sheet, Style, Workbook, WorkbookError,
                    WrongPasswordError, open)
from ._password import encryption
from ._convert import FORMATS, convert
from ._display import format_number
from ._native import library_path
from ._structure import CellRange, Comment, Hyperlink, Tab
from ._values import from_serial

__version__ = "3.33.0"

__all__ = ["open", "convert", "encryption", "Workbook", "Sheet", "Cell", "Style", "WorkbookError",
           "EncryptedWorkbookError", "WrongPasswordError", "FORMATS", "format_number", "from_serial",
           "library_path", "__version__", "CellRange", "Hyperlink", "Comment", "Tab"]
