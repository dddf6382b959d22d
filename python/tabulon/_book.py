"""Workbooks, sheets and cells."""
from __future__ import annotations

import ctypes
import gc
import os
from ctypes import byref, c_int32, c_uint8

from . import _native, _password
from ._native import lib, narrow_text, wide_name, wide_text
from ._sources import read_source
from ._display import DisplayReader, require as _require_display
from ._values import block_reader, column_name, read_one, reader_columns

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Iterator, Optional, Sequence, Union

    import pandas

    from ._values import Value

    PathLike = Union[str, os.PathLike[str]]

__all__ = ["Workbook", "Sheet", "Cell", "Style", "WorkbookError", "EncryptedWorkbookError",
           "WrongPasswordError", "open"]


class WorkbookError(Exception):
    """A workbook could not be opened or converted; the message says why."""


class EncryptedWorkbookError(WorkbookError):
    """The workbook is protected by a password that was not given (or that
    opens it under a scheme the library does not decrypt)."""


class WrongPasswordError(EncryptedWorkbookError):
    """The password given does not open the encrypted workbook."""


def open(path: Any, password: Optional[str] = None) -> "Workbook":  # noqa: A001 - the module's entry point
    """Opens a workbook and returns a :class:`Workbook`.

    ``path`` is a file name (any name the system holds), ``bytes``, or a
    binary file object (``open(..., "rb")``, ``io.BytesIO``, an HTTP
    response), which is read to its end.  The bytes tell the format, not
    the name: an ``.xls`` named ``.xlsx`` opens as what it is.

    An encrypted workbook needs its ``password``, unless it was saved with
    Excel's default one (then it opens without, and ``encrypted`` is True).
    A workbook in the clear opens whatever the password.

    Raises :class:`FileNotFoundError` when nothing is at ``path``,
    :class:`WrongPasswordError` when ``password`` does not open it,
    :class:`EncryptedWorkbookError` for a password-protected workbook opened
    without its password (or encrypted with a scheme the library does not
    decrypt) and :class:`WorkbookError` with the library's reason for
    anything else (a directory, an empty or damaged file, a file of another
    kind).
    """
    return Workbook(path, password=password)


def _raise_open_error(path: str) -> None:
    reason = _native.last_error()
    if not os.path.exists(path):
        raise FileNotFoundError(2, "No such file or directory", path)
    if os.path.isdir(path):
        raise WorkbookError(reason or f"{path} is a directory")
    if reason == "wrong password":
        raise WrongPasswordError(f"{path}: {reason}")
    if "encrypt" in reason.lower():
        raise EncryptedWorkbookError(f"{path}: {reason}")
    if not reason:
        reason = "the file is not a workbook this library reads"
        if os.path.getsize(path) == 0:
            reason = "the file is empty"
    raise WorkbookError(f"{path}: {reason}")


# Cells a block holds when the caller does not choose.
BLOCK_CELLS = 20_000

_HORIZONTAL = ("general", "left", "center", "right", "fill", "justify", "center_across",
               "distributed")
_VERTICAL = ("top", "center", "bottom", "justify", "distributed")


def _rgb(bgr: int) -> Optional[str]:
    # 0x00BBGGRR; a set high bit is a system colour, which has no fixed RGB.
    if bgr < 0 or bgr & 0x80000000:
        return None
    return "#{:02X}{:02X}{:02X}".format(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF)


class Style:
    """How a cell looks.

    Colours are ``"#RRGGBB"`` texts; ``font_color`` is None for a system
    colour and ``fill_color`` None for a cell without fill.  ``horizontal``
    is one of general, left, center, right, fill, justify, center_across,
    distributed; ``vertical`` one of top, center, bottom, justify,
    distributed.  ``font_size`` is in points, None when the cell has no font.
    """

    __slots__ = ("number_format", "font_name", "font_size", "bold", "italic", "underline",
                 "strikeout", "font_color", "fill_color", "horizontal", "vertical")

    number_format: str
    font_name: str
    font_size: Optional[int]
    bold: bool
    italic: bool
    underline: bool
    strikeout: bool
    font_color: Optional[str]
    fill_color: Optional[str]
    horizontal: str
    vertical: str

    def __init__(self, **fields: Any) -> None:
        for name in self.__slots__:
            object.__setattr__(self, name, fields[name])

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError("Style is read-only")

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Style) and all(
            getattr(self, n) == getattr(other, n) for n in self.__slots__)

    def __hash__(self) -> int:
        return hash(tuple(getattr(self, n) for n in self.__slots__))

    def __repr__(self) -> str:
        fields = ", ".join(f"{n}={getattr(self, n)!r}" for n in self.__slots__)
        return f"Style({fields})"


class Cell:
    """One cell of a sheet; its properties are read from the library when asked."""

    __slots__ = ("_sheet", "row", "col")

    def __init__(self, sheet: "Sheet", row: int, col: int) -> None:
        self._sheet = sheet
        self.row = row
        self.col = col

    def __repr__(self) -> str:
        return f"<Cell {self._sheet.name}!{self.coordinate} {self.value!r}>"

    @property
    def coordinate(self) -> str:
        """The cell's reference, "B3" for row 2, column 1."""
        return f"{column_name(self.col)}{self.row + 1}"

    @property
    def value(self) -> Value:
        """The typed value: str, int, float, bool, a date/time type, or None.

        Dates follow one rule: rounded to the millisecond, less than a day
        is a ``datetime.time``, a whole day a ``datetime.date``, anything
        else a ``datetime.datetime``.  Empty cells are None; an error value
        is its text (``"#N/A"``, ``"#DIV/0!"``).  A number shown as a
        percentage is its stored fraction: 0.25 for "25%".
        """
        h, s = self._sheet._ids()
        return read_one(h, s, self.row, self.col)

    @property
    def text(self) -> str:
        """The library's text of the cell, "" for an empty cell.

        Numbers have up to 15 significant digits, dates read
        ``M/D/YYYY h:mm:ss AM/PM``, booleans ``-1``/``0``, errors their text.
        """
        h, s = self._sheet._ids()
        r, c = self.row, self.col
        n = lib.XLSGetCellValueLength(h, s, r, c)
        return wide_text(n, lambda m, p: lib.XLSGetCellValueW(h, s, r, c, m, p))

    @property
    def display(self) -> str:
        """The cell as the spreadsheet shows it, "" for an empty cell.

        Numbers, dates and times through the cell's number format
        (``"4.20"`` under ``0.00``, ``"2014/01/16 16:00"`` under
        ``yyyy/mm/dd hh:mm``), booleans ``TRUE``/``FALSE``, errors their
        text, line breaks as LF.  Needs a library with display text.
        """
        h, s = self._sheet._ids()
        return DisplayReader().text(h, s, self.row, self.col)

    @property
    def display_color(self) -> Optional[str]:
        """The colour the number format gives the value (``"#FF0000"`` for
        ``[Red]``), or None when it names none."""
        _require_display()
        h, s = self._sheet._ids()
        return _rgb(lib.XLSGetCellDisplayColor(h, s, self.row, self.col))

    @property
    def kind(self) -> str:
        """The library's cell type: empty, string, integer, decimal, datetime,
        boolean, memo, date, time, or unknown (no cell, or an error value)."""
        h, s = self._sheet._ids()
        code = lib.XLSGetCellType(h, s, self.row, self.col)
        names = ("unknown", "empty", "string", "integer", "decimal", "datetime", "boolean",
                 "memo", "date", "time")
        return names[code] if 0 <= code < len(names) else "unknown"

    @property
    def formula(self) -> Optional[str]:
        """The formula text, ``"=SUM(A1:A3)"``, or None when the cell has none.

        Libraries that give the formula as UTF-16 keep every character of
        sheet names and string constants; older ones give 8-bit text where
        characters outside Windows-1252 read ``?``.
        """
        h, s = self._sheet._ids()
        r, c = self.row, self.col
        if not lib.XLSIsCellFormula(h, s, r, c):
            return None
        if _native.has("XLSGetCellFormulaW"):
            n = lib.XLSGetCellFormulaLengthW(h, s, r, c)
            return wide_text(n, lambda m, p: lib.XLSGetCellFormulaW(h, s, r, c, m, p))
        n = lib.XLSGetCellFormulaLength(h, s, r, c)
        return narrow_text(n, lambda m, p: lib.XLSGetCellFormula(h, s, r, c, m, p), None)

    @property
    def style(self) -> Style:
        """Number format, font, colours and alignment of the cell."""
        h, s = self._sheet._ids()
        fmt = ctypes.create_string_buffer(256)
        font = ctypes.create_string_buffer(256)
        fmt_p = ctypes.c_void_p(ctypes.addressof(fmt))
        font_p = ctypes.c_void_p(ctypes.addressof(font))
        font_style, horizontal, vertical = c_uint8(0), c_uint8(0), c_uint8(0)
        size, color, fill = c_int32(-1), c_int32(0x80000000), c_int32(0xFFFFFF)
        lib.XLSGetCellAttr(h, s, self.row, self.col, byref(fmt_p), 255, byref(font_p), 255,
                           byref(font_style), byref(size), byref(color), byref(fill),
                           byref(horizontal), byref(vertical))
        bits = font_style.value
        return Style(
            number_format=fmt.value.decode("cp1252", "replace"),
            font_name=font.value.decode("cp1252", "replace"),
            font_size=size.value if size.value >= 0 else None,
            bold=bool(bits & 1), italic=bool(bits & 2), underline=bool(bits & 4),
            strikeout=bool(bits & 8),
            font_color=_rgb(color.value & 0xFFFFFFFF),
            fill_color=_rgb(fill.value),
            horizontal=_name(_HORIZONTAL, horizontal.value),
            vertical=_name(_VERTICAL, vertical.value))


def _name(names: Sequence[str], code: int) -> str:
    return names[code] if code < len(names) else str(code)


class Sheet:
    """One worksheet.  Obtained from a :class:`Workbook` by index or name."""

    def __init__(self, book: "Workbook", index: int) -> None:
        self._book = book
        self.index = index

    def __repr__(self) -> str:
        return f"<Sheet {self.index} {self.name!r} {self.shape[0]}x{self.shape[1]}>"

    def _ids(self) -> tuple[int, int]:
        return self._book._live(), self.index

    @property
    def name(self) -> str:
        """The sheet's name."""
        return self._book.sheet_names[self.index]

    @property
    def shape(self) -> tuple[int, int]:
        """(rows, columns): the used extent, else the declared one."""
        h, s = self._ids()
        rows, cols = c_int32(0), c_int32(0)
        buf = ctypes.create_string_buffer(4)
        p = ctypes.c_void_p(ctypes.addressof(buf))
        lib.XLSGetSheetInfoW(h, s, byref(p), 0, byref(rows), byref(cols))
        return rows.value, cols.value

    def cell(self, row: int, col: int) -> Cell:
        """The cell at 0-based ``row`` and ``col``; any position outside the
        sheet is an empty cell."""
        if row < 0 or col < 0:
            raise IndexError(f"negative position ({row}, {col})")
        self._ids()
        return Cell(self, row, col)

    def __getitem__(self, position: tuple[int, int]) -> Value:
        """``sheet[row, col]``: the typed value of one cell."""
        row, col = position
        return self.cell(row, col).value

    def rows(self, values_only: bool = True, block_rows: Optional[int] = None
             ) -> Iterator[list[Any]]:
        """Iterates the rows of the sheet as lists of :attr:`shape` [1] entries.

        With ``values_only`` (the default) the entries are typed values as
        :attr:`Cell.value` gives them, read ``block_rows`` rows at a time
        (by default as many as make about 20,000 cells) with one library
        call per block; otherwise they are :class:`Cell` objects.
        """
        if not values_only:
            nrows, ncols = self.shape
            for r in range(nrows):
                yield [Cell(self, r, c) for c in range(ncols)]
            return
        for block in self._blocks(block_rows):
            yield from block

    def _blocks(self, block_rows: Optional[int] = None) -> Iterator[list[list[Value]]]:
        nrows, ncols = self.shape
        if nrows == 0 or ncols == 0:
            return
        width = min(ncols, reader_columns())
        if block_rows is None:
            # Large enough that a block's texts repeat within it (each
            # distinct one is converted once a block) and the per-call cost
            # vanishes; small enough that the buffers stay in the cache.
            block_rows = BLOCK_CELLS // width
        block_rows = max(1, block_rows)
        reader = self._book._block_reader(min(block_rows, nrows), 0, width)
        for first in range(0, nrows, block_rows):
            count = min(block_rows, nrows - first)
            h, s = self._ids()
            block = reader.read(h, s, first, count)
            if ncols > width:
                for i, row in enumerate(block):
                    row.extend(read_one(h, s, first + i, c) for c in range(width, ncols))
            yield block

    def __iter__(self) -> Iterator[list[Value]]:
        return self.rows()

    def iter_rows(self, block_size: Optional[int] = None) -> Iterator[list[Value]]:
        """Iterates the rows as :meth:`values` gives them, from the library's
        row stream: ``block_size`` rows at a time (by default as many as make
        about 20,000 cells), so that the sheet is never held whole in
        Python.  Formula texts and the sheet's structure are asked of the
        sheet as usual.  Closing the workbook ends the iteration with a
        :class:`WorkbookError`."""
        from ._stream import iter_rows
        return iter_rows(self, block_size)

    def display_rows(self) -> Iterator[list[str]]:
        """Iterates the rows as lists of texts, each cell as the spreadsheet shows it.

        The texts :attr:`Cell.display` gives: every number, date and time
        through its cell's number format, booleans ``TRUE``/``FALSE``,
        errors their text, "" for an empty cell; :attr:`shape` [1] texts a
        row.  :meth:`rows` gives the typed values instead.
        """
        nrows, ncols = self.shape
        h, s = self._ids()
        return DisplayReader().rows(h, s, nrows, ncols)

    def values(self) -> list[list[Value]]:
        """Every row as a list of typed values.

        The rows are built with the cyclic garbage collector paused (they
        hold no containers, so they cannot be in a cycle); its state is
        restored before returning.
        """
        result: list[list[Value]] = []
        # The rows hold numbers, texts, dates and None, never a container, so
        # they can be in no cycle: the collections their number sets off
        # would only walk them again and again (a tenth of the time).
        collecting = gc.isenabled()
        gc.disable()
        try:
            for block in self._blocks():
                result.extend(block)
        finally:
            if collecting:
                gc.enable()
        return result

    @property
    def column_widths(self) -> list[int]:
        """Stored width of each column in the reader's unit, 0 where none is stored."""
        h, s = self._ids()
        return [lib.XLSGetColumnWidth(h, s, c) for c in range(self.shape[1])]

    @property
    def row_heights(self) -> list[int]:
        """Stored height of each row in the reader's unit, 0 where none is stored."""
        h, s = self._ids()
        return [lib.XLSGetRowHeight(h, s, r) for r in range(self.shape[0])]

    def to_pandas(self, header: Optional[int] = 0, merged: str = "first",
                  chunksize: Optional[int] = None) -> Any:
        """The sheet as a pandas DataFrame (pandas must be installed).

        ``header`` is the row that names the columns, counted from 0: the
        rows above it are dropped.  ``header=None`` keeps every row and
        numbers the columns.  ``merged="fill"`` repeats the top-left value
        of each merged range over the range; "first" (the default) leaves
        it in the top-left cell alone.

        With ``chunksize`` the result is an iterator of DataFrames of that
        many rows (the last one fewer), as ``pandas.read_csv(chunksize=)``
        gives them: the same columns, an index that runs on from chunk to
        chunk, each chunk's dtypes taken from its own rows; the rows come
        from the library's row stream (:meth:`iter_rows`), so the sheet is
        never held whole in Python (``merged="fill"`` reads it whole).
        ``pandas.concat`` of the chunks is the frame without ``chunksize``
        wherever a column's dtype does not change from chunk to chunk.
        """
        if merged not in ("first", "fill"):
            raise ValueError(f"merged must be 'first' or 'fill', not {merged!r}")
        try:
            import pandas as pd
        except ImportError as e:
            raise ImportError("Sheet.to_pandas needs pandas: pip install pandas") from e
        if chunksize is not None:
            from ._stream import pandas_chunks
            if not isinstance(chunksize, int) or isinstance(chunksize, bool) or chunksize < 1:
                raise ValueError(f"chunksize must be a positive integer, not {chunksize!r}")
            return pandas_chunks(self, chunksize, header, merged)
        if merged == "first":
            from ._frame import frame
            result = frame(pd, self, header, BLOCK_CELLS)
            if result is not None:
                return result
        data = self.values()
        if merged == "fill":
            from ._structure import fill_merged
            fill_merged(self, data)
        if header is None:
            return pd.DataFrame(data)
        if header >= len(data):
            return pd.DataFrame()
        columns = [("" if v is None else str(v)) for v in data[header]]
        return pd.DataFrame(data[header + 1:], columns=columns)


class Workbook:
    """An open workbook; use it in a ``with`` block or call :meth:`close`.

    ``book[0]`` and ``book["Sales"]`` give sheets; iterating gives every sheet.
    Every use after :meth:`close` raises ValueError.
    """

    def __init__(self, path: Any, password: Optional[str] = None) -> None:
        self._handle: Optional[int] = None
        self._readers: dict[tuple[int, int], Any] = {}
        name, data = read_source(path)
        #: The file name, or None for a workbook opened from bytes.
        self.path: Optional[str] = name
        if data is not None:
            if password is None:
                if not _native.has("XLSOpenMemory"):
                    raise NotImplementedError(
                        f"the loaded library ({_native.library_path}) has no XLSOpenMemory")
                # The library reads the bytes during the call and keeps none of
                # them, so they are lent as they are, without a copy.
                handle = lib.XLSOpenMemory(data if data else None, len(data))
            else:
                handle = _password.open_memory_handle(data, password)
            if not handle:
                reason = _native.last_error() or "the data is not a workbook this library reads"
                if reason == "wrong password":
                    raise WrongPasswordError(reason)
                if "encrypt" in reason.lower():
                    raise EncryptedWorkbookError(reason)
                raise WorkbookError(reason)
        else:
            assert name is not None
            if password is None:
                handle = lib.XLSOpenFileW(wide_name(name))
            else:
                handle = _password.open_handle(name, password)
            if not handle:
                _raise_open_error(name)
        self._handle = handle
        self._names: Optional[list[str]] = None

    def __enter__(self) -> "Workbook":
        self._live()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def close(self) -> None:
        """Releases the workbook; closing twice does nothing."""
        if self._handle is not None:
            # The readers' text keys name this workbook's texts: they go with it.
            self._readers = {}
            lib.XLSCloseFile(self._handle)
            self._handle = None

    @property
    def closed(self) -> bool:
        """True once :meth:`close` has run."""
        return self._handle is None

    def _block_reader(self, rows: int, first_col: int, cols: int) -> Any:
        """A block reader for ``rows`` rows of those columns, kept from sheet to sheet.

        Its buffers are made once, and the texts it has decoded stay known
        (their keys hold while the workbook is open; sheets share texts).
        """
        key = (first_col, cols)
        reader = self._readers.get(key)
        if reader is None or reader.capacity < rows:
            if len(self._readers) >= 4:
                self._readers.clear()
            reader = self._readers[key] = block_reader(rows, first_col, cols)
        return reader

    def save(self, path: PathLike, format: Optional[str] = None,
             sheet: Union[int, str, None] = None) -> None:
        """Writes the workbook to ``path``: every sheet, in order, with its name.

        ``format`` is ``"xlsx"`` (Office Open XML) or ``"xml2003"``
        (SpreadsheetML 2003); without it the extension decides (``.xlsx``,
        ``.xml``).  Cells keep their types, number formats, fonts, fills and
        alignment, formulas their text beside their values; column widths,
        row heights, defined names and the date system are kept.  ``sheet``
        (an index or a name) writes that sheet alone as a one-sheet workbook.
        An existing file is replaced.  Raises ValueError for an unknown format
        and WorkbookError with the library's reason when writing fails.
        """
        from . import _save

        h = self._live()
        index = None
        if sheet is not None:
            index = self[sheet]._ids()[1] if isinstance(sheet, str) else int(sheet)
            if not 0 <= index < len(self):
                raise IndexError(f"sheet index {index} out of range")
        _save.save(h, path, format, index)

    def _live(self) -> int:
        if self._handle is None:
            raise ValueError("I/O operation on a closed workbook")
        if getattr(self, "_streams", 0):
            # The library's reader belongs to the stream while it reads the
            # sheet from the file: the workbook's other calls would answer empty.
            raise WorkbookError("the workbook is being streamed: read the stream to its end "
                                "or close it first")
        return self._handle

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self)} sheets"
        return f"<Workbook {self.path if self.path is not None else '(bytes)'!r} {state}>"

    @property
    def sheet_names(self) -> list[str]:
        """Names of the sheets in workbook order."""
        h = self._live()
        if self._names is None:
            names = []
            for i in range(lib.XLSGetSheetCount(h)):
                n = lib.XLSGetSheetNameLength(h, i)
                names.append(wide_text(n, lambda m, p, i=i: lib.XLSGetSheetInfoW(
                    h, i, p, m, None, None)))
            self._names = names
        return list(self._names)

    def __len__(self) -> int:
        return lib.XLSGetSheetCount(self._live())

    def __getitem__(self, key: Union[int, str]) -> Sheet:
        h = self._live()
        count = lib.XLSGetSheetCount(h)
        if isinstance(key, str):
            # Asked by the library so that the name matches exactly as it matches.
            index = lib.XLSGetSheetIndexByNameW(h, wide_name(key))
            if index < 0:
                raise KeyError(key)
            return Sheet(self, index)
        if isinstance(key, bool) or not isinstance(key, int):
            raise TypeError(f"sheet index must be int or str, not {type(key).__name__}")
        # The library answers an index past the end by adding empty sheets;
        # here it is an IndexError, as for a list.
        index = key + count if key < 0 else key
        if not 0 <= index < count:
            raise IndexError(f"sheet index {key} out of range for {count} sheets")
        return Sheet(self, index)

    def __iter__(self) -> Iterator[Sheet]:
        return (Sheet(self, i) for i in range(len(self)))

    def stream(self, sheet: Union[int, str] = 0, block_size: Optional[int] = None
               ) -> Iterator[list[Value]]:
        """The rows of a sheet (by index or name) from the library's row
        stream, as :meth:`Sheet.iter_rows` gives them."""
        return self[sheet].iter_rows(block_size)

    @property
    def sheets(self) -> list[Sheet]:
        """Every sheet, in order."""
        return list(self)

    @property
    def names(self) -> dict[str, str]:
        """Defined names: name -> definition (``"Sheet1!$A$1:$B$4"``)."""
        h = self._live()
        result: dict[str, str] = {}
        for i in range(lib.XLSGetNamedRangeCount(h)):
            nl, vl = c_int32(0), c_int32(0)
            lib.XLSGetNamedRangeLength(h, i, byref(nl), byref(vl))
            name_buf = (ctypes.c_uint16 * (nl.value + 1))()
            value_buf = (ctypes.c_uint16 * (vl.value + 1))()
            np_ = ctypes.c_void_p(ctypes.addressof(name_buf))
            vp = ctypes.c_void_p(ctypes.addressof(value_buf))
            lib.XLSGetNamedRangeInfo_W(h, i, byref(np_), nl.value, byref(vp), vl.value)
            name = bytes(name_buf).decode("utf-16-le", "replace").split("\0", 1)[0]
            value = bytes(value_buf).decode("utf-16-le", "replace").split("\0", 1)[0]
            result[name] = value
        return result

    @property
    def properties(self) -> dict[str, str]:
        """Document properties (title, author, ...) as the library labels them."""
        h = self._live()
        n = lib.XLSGetSummaryInformationLength(h)
        text = narrow_text(n, lambda m, p: lib.XLSGetSummaryInformation(h, p, m)) or ""
        result: dict[str, str] = {}
        for line in text.split("\r\n"):
            label, sep, value = line.partition(":")
            if sep:
                result[label.strip()] = value.strip()
        return result

    @property
    def version(self) -> int:
        """2, 3, 4, 5, 7, 8 or 9 for binary workbooks, 12 for Open XML, 0 unknown."""
        return lib.XLSGetVersion(self._live())

    @property
    def encrypted(self) -> bool:
        """Whether the workbook was stored encrypted (and opened with its
        password, or Excel's default one)."""
        return bool(lib.XLSIsEncrypted(self._live()))

    @property
    def encryption(self) -> Optional[str]:
        """How the workbook is encrypted ("RC4", "Standard AES-128", "Agile
        AES-256/SHA-512", ...), None when it is not."""
        self._live()
        return _password.encryption(self.path) if self.encrypted else None
