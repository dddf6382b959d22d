"""Sheets as pandas DataFrames, gathered a column at a time.

pandas infers each column's type from that column's values alone, the same
from a list of rows as from a list of the column's values, so the frame can
be built by columns: no row lists, and a column that holds only numbers (or
only booleans) goes from the library's number buffer into an array without
a Python object per cell. Every other column is the list of its values as
values() gives them, and pandas infers its type as before.
"""
from __future__ import annotations

import gc

from ._native import VT_BOOL, VT_R8
from ._values import BlockReader, _whole, reader_columns

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Optional

# Past 2^53 a double no longer holds every integer (as _values._whole).
_WHOLE_LIMIT = 2.0 ** 53


class _Column:
    """One column's values: an array while every cell is a number (or every
    cell a boolean), a list of Python values from the first other cell on."""

    def __init__(self) -> None:
        self.kind: Optional[int] = None   # VT_R8, VT_BOOL, or 0 once a list
        self.numbers: Any = None          # the array, filled up to the rows read
        self.values: list[Any] = []

    def to_list(self, filled: int) -> None:
        if self.numbers is not None:
            numbers = self.numbers[:filled].tolist()
            self.values = _whole(numbers) if self.kind == VT_R8 else list(map(bool, numbers))
            self.numbers = None
        self.kind = 0

    def result(self, np: Any, convert: Any) -> Any:
        if self.kind == 0:
            if convert is None:
                return self.values
            # What pandas makes of a list (an object array, then each
            # column's type inferred), with numpy's quick copy of the list:
            # its slice assignment takes a long time over dates.
            return convert(np.fromiter(self.values, dtype=object, count=len(self.values)))
        numbers = self.numbers
        if self.kind == VT_BOOL:
            return numbers != 0
        # Whole numbers below 2^53 are ints in values(), and a column of
        # ints only is int64 in pandas; one other number makes it float64.
        if ((numbers == np.floor(numbers)) & (np.abs(numbers) < _WHOLE_LIMIT)).all():
            return numbers.astype(np.int64)
        return numbers


def _columns(np: Any, sheet: Any, reader: Any, first: int, nrows: int, ncols: int,
             block_rows: int) -> list[Any]:
    columns = [_Column() for _ in range(ncols)]
    kinds_all = np.frombuffer(reader._kinds, dtype=np.uint8)
    places_all = np.frombuffer(reader._places, dtype=np.int32)
    numbers = np.frombuffer(reader._numbers, dtype=np.float64)
    total, filled = nrows - first, 0
    while filled < total:
        count = min(block_rows, total - filled)
        h, s = sheet._ids()
        n = reader.fill(h, s, first + filled, count)
        kinds = kinds_all[:n].reshape(count, ncols)
        places = places_all[:n].reshape(count, ncols)
        # Per column: does the block hold one kind only?
        alike = (kinds == kinds[0]).all(axis=0).tolist()
        listed = []
        for c, column in enumerate(columns):
            if column.kind != 0:
                kind = column.kind if column.kind is not None else int(kinds[0, c])
                if kind in (VT_R8, VT_BOOL) and alike[c] and kinds[0, c] == kind:
                    column.kind = kind
                    if column.numbers is None:
                        column.numbers = np.empty(total, dtype=np.float64)
                    # The places of numbers are their slots in the buffer.
                    np.take(numbers, places[:, c], out=column.numbers[filled:filled + count])
                    continue
                column.to_list(filled)
            listed.append(c)
        if listed:
            # The decimals as Python values only when a listed column has one.
            decimals = any((kinds[:, c] == VT_R8).any() for c in listed)
            values = reader.block_values(kinds_all[:n].tobytes(), decimals)
            for c in listed:
                columns[c].values += map(values.__getitem__, places[:, c].tolist())
        filled += count
    try:
        from pandas._libs.lib import maybe_convert_objects as convert
    except ImportError:
        convert = None
    return [column.result(np, convert) for column in columns]


def frame(pd: Any, sheet: Any, header: Optional[int], block_cells: int) -> Any:
    """The DataFrame that to_pandas(header) describes, or None where the
    row route makes it (an empty sheet, no rows below the header, a sheet
    wider than the block reader reaches, a library without block reads)."""
    import numpy as np
    nrows, ncols = sheet.shape
    first = 0 if header is None else header + 1
    if ncols == 0 or first >= nrows or ncols > reader_columns():
        return None
    block_rows = max(1, block_cells // ncols)
    reader = sheet._book._block_reader(min(block_rows, nrows), 0, ncols)
    if not isinstance(reader, BlockReader):
        return None
    # As in values(): the lists hold no containers, so no collection is due.
    collecting = gc.isenabled()
    gc.disable()
    try:
        names = None
        if header is not None:
            h, s = sheet._ids()
            names = [("" if v is None else str(v))
                     for v in reader.read_flat(h, s, header, 1)[:ncols]]
        data = _columns(np, sheet, reader, first, nrows, ncols, block_rows)
    finally:
        if collecting:
            gc.enable()
    result = pd.DataFrame(dict(enumerate(data)))
    result.columns = pd.RangeIndex(ncols) if names is None else names
    return result
