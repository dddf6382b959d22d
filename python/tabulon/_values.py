"""Typed values from the library: the range reader and the date rule."""
from __future__ import annotations

import codecs
import ctypes
import datetime as _dt

from . import _native
from ._native import (VT_ARRAY, VT_BOOL, VT_BSTR, VT_DATE, VT_EMPTY, VT_I4, VT_R8, VT_VARIANT,
                      RangeBlock, SafeArray, Variant, lib, wide_text)

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Optional, Union

    Value = Union[str, int, float, bool, _dt.datetime, _dt.date, _dt.time, None]

# The range reference takes column letters up to this many columns.
RANGE_COLUMNS = 512
# The widest grid a workbook has (XFD).
GRID_COLUMNS = 16384

_MS_PER_DAY = 86_400_000
_EPOCH_ORDINAL = _dt.date(1899, 12, 30).toordinal()
# Past every serial a date can have (9999-12-31 is 2,958,465).
_SERIAL_LIMIT = 1e7


def from_serial(serial: float) -> Union[_dt.datetime, _dt.date, _dt.time, float]:
    """A date serial of the 1900 date system (the fraction the time of day) as Python.

    The spreadsheet's calendar: serial 1 is 1900-01-01 and serial 61
    1900-03-01.  Serial 60 stands for a 29 February 1900 that never was and
    reads 1900-02-28, as openpyxl gives it; from 61 on a serial counts days
    since 1899-12-30, and so do serials below 1 (0.5 is noon, -1 is
    1899-12-29).  Rounded to the millisecond, the finest a workbook keeps:
    less than one day is a ``time``, a whole number of days a ``date``,
    anything else a ``datetime``.  A serial outside Python's calendar, an
    infinity or a NaN stays a float.
    """
    if not -_SERIAL_LIMIT < serial < _SERIAL_LIMIT:   # also false for a NaN
        return serial
    days = int(serial)
    if days == serial and days != 0:
        # A whole day, what date cells mostly hold.
        if 0 < days < 60:
            days += 1
        try:
            return _dt.date.fromordinal(_EPOCH_ORDINAL + days)
        except ValueError:
            return serial
    ms = round(serial * _MS_PER_DAY)
    days, rest = divmod(ms, _MS_PER_DAY)
    seconds, milli = divmod(rest, 1000)
    hours, seconds = divmod(seconds, 3600)
    minutes, seconds = divmod(seconds, 60)
    if days == 0:
        return _dt.time(hours, minutes, seconds, milli * 1000)
    if 0 < days < 60:
        days += 1
    try:
        day = _dt.date.fromordinal(_EPOCH_ORDINAL + days)
    except (ValueError, OverflowError):
        return serial
    if rest == 0:
        return day
    return _dt.datetime(day.year, day.month, day.day, hours, minutes, seconds, milli * 1000)


def _read_wide(address: int) -> str:
    """The NUL-terminated UTF-16 text at address (libraries without XLSTakeRangeTexts)."""
    units = ctypes.cast(address, ctypes.POINTER(ctypes.c_uint16))
    n = 0
    while units[n]:
        n += 1
    return ctypes.string_at(address, 2 * n).decode("utf-16-le", "replace")


_libc_free: Any = None
if not _native.has("XLSFreeRangeValues"):
    # An older library: its texts go back to the C allocator one by one.
    _libc_free = ctypes.CDLL(None).free
    _libc_free.argtypes = [ctypes.c_void_p]
    _libc_free.restype = None

_TAKE_TEXTS = _native.has("XLSTakeRangeTexts")


# Past 2^53 a double no longer holds every integer, and files write such
# numbers in exponent form (1E+20): they stay floats.
_WHOLE_LIMIT = 2.0 ** 53


def _whole(numbers: list[float]) -> list[Value]:
    """Whole numbers below 2^53 as int, the others as they are.

    The library holds every number as a double; the integers files store
    (RK integers, ``<v>42</v>``) are the whole ones, and pandas reads whole
    numbers as int the same way.
    """
    limit = _WHOLE_LIMIT
    return [int(x) if x.is_integer() and -limit < x < limit else x for x in numbers]
_utf16 = codecs.utf_16_le_decode


class _DateCache(dict):
    """Python dates by serial: sheets repeat their dates."""

    def __missing__(self, serial: float) -> Any:
        value = from_serial(serial)
        if len(self) < 65536:
            self[serial] = value
        return value


# One for every reader: the values are immutable and the same in every
# workbook (the library gives 1904-based dates already shifted).
_DATES = _DateCache()


class RangeReader:
    """Reads rectangular blocks of one sheet with one XLSGetRangeValues call each.

    The arrays the library fills are allocated once and reused: rows
    ``first_row .. first_row + rows - 1`` of columns ``first_col ..
    first_col + cols - 1``, at most RANGE_COLUMNS wide.
    """

    def __init__(self, rows: int, first_col: int, cols: int) -> None:
        self.capacity = rows
        self.first_col = first_col
        self.cols = cols
        n = rows * cols
        self._cells = (Variant * n)()
        self._size = ctypes.sizeof(self._cells)
        base = ctypes.addressof(self._cells)
        self._col_arrays = (SafeArray * rows)()
        self._row_elements = (Variant * rows)()
        for i in range(rows):
            col_array = self._col_arrays[i]
            col_array.lowerBound = first_col
            col_array.count = cols
            col_array.elements = base + i * cols * ctypes.sizeof(Variant)
            self._row_elements[i].vt = VT_ARRAY | VT_VARIANT
            self._row_elements[i].raw[0] = ctypes.addressof(col_array)
        self._rows = SafeArray(0, rows, ctypes.addressof(self._row_elements))
        self._values = Variant(vt=VT_ARRAY | VT_VARIANT)
        self._values.raw[0] = ctypes.addressof(self._rows)
        raw = memoryview(self._cells).cast("B")
        self._bytes = raw
        self._u16 = raw.cast("H")
        self._i32 = raw.cast("i")
        self._u64 = raw.cast("Q")
        self._f64 = raw.cast("d")
        self._text_buffer = (ctypes.c_uint16 * (16 * n))()
        self._dates = _DATES
        self._shared: dict[str, str] = {}
        last = first_col + cols - 1
        self._columns = (column_name(first_col), column_name(last))

    def read(self, handle: int, sheet: int, first_row: int, rows: int) -> list[list[Value]]:
        """Rows first_row .. first_row + rows - 1 as lists of typed values."""
        rows = min(rows, self.capacity)
        self._rows.lowerBound = first_row
        reference = f"{self._columns[0]}{first_row + 1}:{self._columns[1]}{first_row + rows}"
        lib.XLSGetRangeValues(handle, sheet, reference.encode("ascii"), ctypes.byref(self._values))
        n = rows * self.cols
        try:
            values = self._decode(n)
        finally:
            self._release(n)
        width = self.cols
        return [values[i:i + width] for i in range(0, n, width)]

    def _decode(self, n: int) -> list[Value]:
        # One pass in a comprehension over the element types and the value
        # slots, the kinds ordered by how common they are; the texts come in
        # element order from one buffer, the dates from a cache by serial.
        kinds = self._bytes[0:24 * n:24].tobytes()
        doubles = self._f64[1:3 * n:3]
        if kinds.count(VT_R8) == n:
            return _whole(doubles.tolist())
        text = iter(self._texts(n, kinds) if VT_BSTR in kinds else ()).__next__
        dates = self._dates
        if VT_I4 not in kinds and VT_BOOL not in kinds:
            return [(int(d) if d.is_integer() and -_WHOLE_LIMIT < d < _WHOLE_LIMIT else d)
                if k == VT_R8 else text() if k == VT_BSTR
                    else dates[d] if k == VT_DATE else None for k, d in zip(kinds, doubles)]
        ints, flags = self._i32[2:6 * n:6], self._u16[4:12 * n:12]
        return [(int(d) if d.is_integer() and -_WHOLE_LIMIT < d < _WHOLE_LIMIT else d)
                if k == VT_R8 else text() if k == VT_BSTR
                else dates[d] if k == VT_DATE else i if k == VT_I4 else f != 0 if k == VT_BOOL
                else None for k, d, i, f in zip(kinds, doubles, ints, flags)]

    def _texts(self, n: int, kinds: bytes) -> list[str]:
        """The block's texts in element order; the library's copies are released."""
        if not _TAKE_TEXTS:
            u64 = self._u64
            texts = []
            k = kinds.find(VT_BSTR)
            while k >= 0:
                texts.append(_read_wide(u64[3 * k + 1]))
                k = kinds.find(VT_BSTR, k + 1)
            return texts
        # All of them in one buffer and one decode.
        while True:
            pointer = ctypes.c_void_p(ctypes.addressof(self._text_buffer))
            units = lib.XLSTakeRangeTexts(ctypes.byref(self._values), ctypes.byref(pointer),
                                          len(self._text_buffer))
            if units < 0:
                raise MemoryError("the texts of one block exceed 2 GiB")
            if units <= len(self._text_buffer):
                break
            self._text_buffer = (ctypes.c_uint16 * (2 * units))()
        packed = memoryview(self._text_buffer).cast("B")[:2 * units]
        texts = _utf16(packed, "replace")[0].split("\0")
        texts.pop()
        # Sheets repeat their texts: one object per distinct text keeps
        # memory, and the time spent taking it from the system, down.
        shared = self._shared
        if len(shared) > 65536:
            shared.clear()
        return list(map(shared.setdefault, texts, texts))

    def _release(self, n: int) -> None:
        if _libc_free is None:
            lib.XLSFreeRangeValues(ctypes.byref(self._values))
        else:
            u64 = self._u64
            kinds = self._bytes[0:24 * n:24].tobytes()
            k = kinds.find(VT_BSTR)
            while k >= 0:
                _libc_free(u64[3 * k + 1])
                k = kinds.find(VT_BSTR, k + 1)
        ctypes.memset(self._cells, 0, self._size)


class BlockReader:
    """Reads rectangular blocks of one sheet with one XLSGetRangeBlock call each.

    Same interface as RangeReader.  The library hands over a block as a list
    of values grouped by kind, which converts here one group at a time, and
    each cell's place in it, so that no Python code runs per cell.
    """

    def __init__(self, rows: int, first_col: int, cols: int) -> None:
        self.capacity = rows
        self.first_col = first_col
        self.cols = cols
        n = rows * cols
        self._kinds = (ctypes.c_uint8 * n)()
        self._places = (ctypes.c_int32 * n)()
        # One slot more than the library is told of: it writes from the
        # second, so the first group's tolist() comes with room for the empty
        # value at the front.
        self._numbers = (ctypes.c_double * (n + 1))()
        self._keys = (ctypes.c_uint64 * n)()
        second = ctypes.addressof(self._numbers) + ctypes.sizeof(ctypes.c_double)
        self._block = RangeBlock(ctypes.addressof(self._kinds), ctypes.addressof(self._places),
                                 second, None, ctypes.addressof(self._keys), n, n, 0)
        self._block_ref = ctypes.byref(self._block)
        self._kind_view = memoryview(self._kinds).cast("B")
        self._place_view = memoryview(self._places).cast("B").cast("i")
        self._number_view = memoryview(self._numbers).cast("B").cast("d")
        self._key_view = memoryview(self._keys).cast("B").cast("Q")
        self._row_slices = [slice(i, i + cols) for i in range(0, n, cols)]
        self._grow_texts(4 * n)
        self._dates = _DATES
        self._shared: dict[str, str] = {}
        self._known: dict[int, str] = {}   # texts by the library's key

    def _grow_texts(self, units: int) -> None:
        self._texts = (ctypes.c_uint16 * units)()
        self._text_bytes = memoryview(self._texts).cast("B")
        self._block.texts = ctypes.addressof(self._texts)
        self._block.textCapacity = units

    def read(self, handle: int, sheet: int, first_row: int, rows: int) -> list[list[Value]]:
        """Rows first_row .. first_row + rows - 1 as lists of typed values."""
        rows = min(rows, self.capacity)
        cells = self.read_flat(handle, sheet, first_row, rows)
        return list(map(cells.__getitem__, self._row_slices[:rows]))

    def read_flat(self, handle: int, sheet: int, first_row: int, rows: int) -> list[Value]:
        """The same rows' values in one list, row after row."""
        n = self.fill(handle, sheet, first_row, rows)
        values = self.block_values(self._kind_view[:n].tobytes())
        # Each cell's value by its place (the rows are slices of that).
        return list(map(values.__getitem__, self._place_view[:n]))

    def fill(self, handle: int, sheet: int, first_row: int, rows: int) -> int:
        """Reads the block of those rows into the buffers; the number of cells."""
        rows = min(rows, self.capacity)
        block = self._block
        while True:
            done = lib.XLSGetRangeBlock(handle, sheet, first_row, self.first_col, rows, self.cols,
                                        self._block_ref)
            if done < 0:
                raise MemoryError(f"rows {first_row + 1} to {first_row + rows} do not fit one "
                                  "block (more than 2 GiB of text)")
            if done:
                return rows * self.cols
            # Only the texts can outgrow their buffer; the rest hold one entry a cell.
            self._grow_texts(2 * block.textUnits)

    def decode(self, rows: int) -> list[list[Value]]:
        """The ``rows`` rows of the block the library has just filled."""
        n = rows * self.cols
        values = self.block_values(self._kind_view[:n].tobytes())
        cells = list(map(values.__getitem__, self._place_view[:n]))
        return list(map(cells.__getitem__, self._row_slices[:rows]))

    def block_values(self, kinds: bytes, decimals: bool = True) -> list[Value]:
        """The block's values, indexed by the cells' places: None, the numbers
        group by group, the texts. Without decimals their group holds None
        (for a caller that takes them from the number buffer itself)."""
        block = self._block
        numbers = self._number_view[1:block.numberCount + 1]
        end = kinds.count(VT_R8)
        if decimals:
            values: list[Value] = _whole(self._number_view[:end + 1].tolist())
            values[0] = None     # the spare slot: no copy to put the empty value first
        else:
            values = [None] * (end + 1)
        start, end = end, end + kinds.count(VT_DATE)
        if end > start:
            values += map(self._dates.__getitem__, numbers[start:end])
        start, end = end, end + kinds.count(VT_I4)
        if end > start:
            values += map(int, numbers[start:end].tolist())
        if block.numberCount > end:
            values += map(bool, numbers[end:].tolist())
        if block.textCount:
            values += self._texts_of(block)
        return values

    def _texts_of(self, block: RangeBlock) -> list[str]:
        # A sheet repeats its texts from block to block: those seen before
        # are found by key, and only a block with a new one is decoded.
        keys = self._key_view[:block.textCount].tolist()
        known = self._known
        try:
            return list(map(known.__getitem__, keys))
        except KeyError:
            pass
        texts = _utf16(self._text_bytes[:2 * block.textUnits], "replace")[0].split("\0")
        texts.pop()
        # Equal texts stored apart still become one object.
        shared = self._shared
        if len(known) > 65536:
            known.clear()
            shared.clear()
        texts = list(map(shared.setdefault, texts, texts))
        known.update(zip(keys, texts))
        return texts


_BLOCKS = _native.has("XLSGetRangeBlock")


def block_reader(rows: int, first_col: int, cols: int) -> Union[BlockReader, RangeReader]:
    """The fastest reader the loaded library supports."""
    return (BlockReader if _BLOCKS else RangeReader)(rows, first_col, cols)


def reader_columns() -> int:
    """Columns a block reader reaches: every column of the grid with
    XLSGetRangeBlock, RANGE_COLUMNS through range references without it."""
    return GRID_COLUMNS if _BLOCKS else RANGE_COLUMNS


def column_name(col: int) -> str:
    """Column letters of a 0-based column (0 -> "A", 26 -> "AA")."""
    name = ""
    col += 1
    while col > 0:
        col, rest = divmod(col - 1, 26)
        name = chr(65 + rest) + name
    return name


def read_one(handle: int, sheet: int, row: int, col: int) -> Optional[Value]:
    """The typed value of one cell, the way a block read gives it."""
    if col >= reader_columns():
        return _value_from_text(handle, sheet, row, col)
    return block_reader(1, col, 1).read(handle, sheet, row, 1)[0][0]


def _value_from_text(handle: int, sheet: int, row: int, col: int) -> Optional[Value]:
    # Past the columns a range reference reaches: the cell type and text.
    kind = lib.XLSGetCellType(handle, sheet, row, col)
    if kind == 1:
        return None
    n = lib.XLSGetCellValueLength(handle, sheet, row, col)
    text = wide_text(n, lambda m, p: lib.XLSGetCellValueW(handle, sheet, row, col, m, p))
    if kind in (0, 2, 7):
        return text or None    # 0: no cell, or an error value given as its text
    if kind == 6:
        return text not in ("0", "")
    if kind in (5, 8, 9):
        return _date_from_text(text)
    try:
        number = float(text[:-1]) / 100 if text.endswith("%") else float(text)
    except ValueError:
        return text
    if number.is_integer() and -_WHOLE_LIMIT < number < _WHOLE_LIMIT:
        return int(number)
    return number


def _date_from_text(text: str) -> Value:
    # The library's date text, M/D/YYYY h:mm:ss AM/PM with either half alone.
    for layout in ("%m/%d/%Y %I:%M:%S %p", "%m/%d/%Y", "%I:%M:%S %p"):
        try:
            stamp = _dt.datetime.strptime(text, layout)
        except ValueError:
            continue
        # The text counts days from 1899-12-30 throughout; the spreadsheet's
        # calendar is a day later before March 1900.
        if _dt.datetime(1899, 12, 31) <= stamp < _dt.datetime(1900, 2, 28):
            stamp += _dt.timedelta(days=1)
        if layout == "%m/%d/%Y":
            return stamp.date()
        if layout == "%I:%M:%S %p":
            return stamp.time()
        return stamp.date() if stamp.time() == _dt.time(0) else stamp
    return text
