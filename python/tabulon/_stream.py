"""Streaming a sheet's rows: the library's row stream read a block at a time.

The rows come as :meth:`Sheet.values` gives them, without the whole sheet
ever being held in Python; the library keeps only a few blocks ahead.
"""
from __future__ import annotations

import ctypes
import gc
from typing import TYPE_CHECKING, Any, Iterator, Optional

from . import _native
from ._native import lib
from ._values import BlockReader

if TYPE_CHECKING:  # pragma: no cover
    import pandas

    from ._book import Sheet
    from ._values import Value

_H, _I = ctypes.c_void_p, ctypes.c_int32
_PI = ctypes.POINTER(ctypes.c_int32)
_SIGNATURES = {
    "XLSOpenRowStream": (ctypes.c_void_p, [_H, _I, _I, _I, _I]),
    "XLSNextRowBlock": (_I, [ctypes.c_void_p, _PI, _PI]),
    "XLSGetRowBlock": (_I, [ctypes.c_void_p, ctypes.c_void_p]),
    "XLSCloseRowStream": (None, [ctypes.c_void_p]),
    "XLSMeasureSheet": (_I, [_H, _I, _PI, _PI]),
}
AVAILABLE = True
for _name, (_res, _args) in _SIGNATURES.items():
    _f = getattr(lib, _name, None)
    if _f is None:
        AVAILABLE = False
        continue
    _f.restype = _res
    _f.argtypes = _args


class StreamReader(BlockReader):
    """A block reader over the current block of a row stream.

    The library's text keys name a stream's texts within one block only, so
    the texts known by key are forgotten from block to block.
    """

    def __init__(self, stream: int, rows: int, cols: int) -> None:
        super().__init__(rows, 0, cols)
        self._stream = stream

    def read_current(self, rows: int) -> list[list[Value]]:
        block = self._block
        while True:
            done = lib.XLSGetRowBlock(self._stream, self._block_ref)
            if done < 0:
                raise MemoryError("a block of the stream does not fit (more than 2 GiB of text)")
            if done:
                break
            self._grow_texts(2 * block.textUnits)
        self._known.clear()
        return self.decode(rows)


def measure(sheet: "Sheet") -> tuple[int, int]:
    """(rows, columns) as :attr:`Sheet.shape` gives them, found without
    reading the sheet into memory (a sheet no call has read yet stays so,
    and a stream of it then reads it from the file)."""
    if not AVAILABLE:
        return sheet.shape
    h, s = sheet._ids()
    rows, cols = ctypes.c_int32(0), ctypes.c_int32(0)
    lib.XLSMeasureSheet(h, s, ctypes.byref(rows), ctypes.byref(cols))
    return rows.value, cols.value


def blocks(sheet: "Sheet", block_size: Optional[int] = None,
           shape: Optional[tuple[int, int]] = None) -> Iterator[list[list[Value]]]:
    """The sheet's rows in blocks of at most ``block_size`` rows (by default
    as many as make about 20,000 cells), every row of :attr:`Sheet.shape`
    included, the rows between the library's blocks as empty rows.
    ``shape``, when the caller measured the sheet already, saves a pass."""
    from ._book import BLOCK_CELLS, WorkbookError

    if not AVAILABLE:
        raise NotImplementedError(
            f"the loaded library ({_native.library_path}) has no XLSOpenRowStream")
    nrows, ncols = shape if shape is not None else measure(sheet)
    h, s = sheet._ids()
    if nrows == 0 or ncols == 0:
        return
    if block_size is None:
        block_size = BLOCK_CELLS // ncols
    block_size = max(1, min(int(block_size), nrows))
    stream = lib.XLSOpenRowStream(h, s, 0, ncols, block_size)
    if not stream:
        raise WorkbookError(_native.last_error() or "the sheet cannot be streamed")
    book = sheet._book
    book._streams = getattr(book, "_streams", 0) + 1
    try:
        reader = StreamReader(stream, block_size, ncols)
        first, count = ctypes.c_int32(0), ctypes.c_int32(0)
        empty: list[Value] = [None] * ncols
        row = 0
        while row < nrows:
            result = lib.XLSNextRowBlock(stream, ctypes.byref(first), ctypes.byref(count))
            if result < 0:
                raise WorkbookError(_native.last_error() or "the sheet could not be read")
            if result == 0:
                break
            # Rows the stream brings nothing for are empty, as in values().
            while row < min(first.value, nrows):
                gap = min(block_size, first.value - row, nrows - row)
                yield [empty.copy() for _ in range(gap)]
                row += gap
            if row >= nrows:
                break
            rows = reader.read_current(count.value)
            yield rows[:nrows - row]
            row = first.value + count.value
        while row < nrows:
            gap = min(block_size, nrows - row)
            yield [empty.copy() for _ in range(gap)]
            row += gap
    finally:
        lib.XLSCloseRowStream(stream)
        book._streams -= 1


def iter_rows(sheet: "Sheet", block_size: Optional[int] = None) -> Iterator[list[Value]]:
    for block in blocks(sheet, block_size):
        yield from block


def rows_between(sheet: "Sheet", first: int, count: int, shape: tuple[int, int],
                 keep: Optional[int] = None) -> tuple[list[list[Value]], Optional[list[Value]]]:
    """Rows first .. first + count - 1 of the sheet, read through a stream
    that stops after them (nothing of the sheet before them is kept), and
    row ``keep`` (a header before them) on the way; None when it is past
    the sheet."""
    end = min(first + count, shape[0])
    rows: list[list[Value]] = []
    kept: Optional[list[Value]] = None
    if end <= first and (keep is None or keep >= shape[0]):
        return rows, kept
    row = 0
    stream = blocks(sheet, None, shape)
    try:
        for block in stream:
            for values in block:
                if row == keep:
                    kept = values
                if first <= row < end:
                    rows.append(values)
                row += 1
            if row >= end and (keep is None or row > keep):
                break
    finally:
        stream.close()
    return rows, kept


def pandas_chunks(sheet: "Sheet", chunksize: int, header: Optional[int] = 0,
                  merged: str = "first") -> Iterator["pandas.DataFrame"]:
    """DataFrames of ``chunksize`` rows, as pandas.read_csv(chunksize=) gives
    them: the columns of :meth:`Sheet.to_pandas`, an index that runs on from
    chunk to chunk, so that their concatenation is to_pandas()'s frame."""
    import pandas as pd

    if not isinstance(chunksize, int) or isinstance(chunksize, bool) or chunksize < 1:
        raise ValueError(f"chunksize must be a positive integer, not {chunksize!r}")
    if merged == "fill":
        # A merged range's value comes from a cell above: the sheet is read whole.
        whole = sheet.to_pandas(header=header, merged=merged)
        for start in range(0, max(len(whole), 1), chunksize):
            yield whole.iloc[start:start + chunksize]
        return
    columns: Any = None
    chunk: list[list[Value]] = []
    start = 0
    skip = 0 if header is None else header
    # The rows hold no containers, so they can be in no cycle: as in
    # values(), the collector is paused while a chunk fills (its passes over
    # the growing chunk took most of the time), and runs between chunks.
    collecting = gc.isenabled()
    rows = iter_rows(sheet)
    try:
        gc.disable()
        for row in rows:
            if skip:
                skip -= 1
                continue
            if header is not None and columns is None:
                columns = [("" if v is None else str(v)) for v in row]
                continue
            chunk.append(row)
            if len(chunk) == chunksize:
                frame = pd.DataFrame(chunk, columns=columns, index=range(start, start + len(chunk)))
                start += len(chunk)
                chunk = []
                if collecting:
                    gc.enable()
                yield frame
                gc.disable()
    finally:
        if collecting:
            gc.enable()
        rows.close()
    if chunk or start == 0:
        if header is not None and columns is None:
            yield pd.DataFrame()
        elif chunk:
            yield pd.DataFrame(chunk, columns=columns, index=range(start, start + len(chunk)))
        else:
            yield pd.DataFrame([], columns=columns)
