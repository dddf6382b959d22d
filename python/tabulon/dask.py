"""Many workbooks as one Dask DataFrame.

::

    import tabulon.dask

    frame = tabulon.dask.read_excel("reports/*.xlsx")   # lazy: nothing read yet
    frame.to_csv("out/part-*.csv")                       # one CSV a partition

``read_excel`` gives the columns and values that ``Sheet.to_pandas`` gives
for each workbook, one partition a workbook (or a block of rows with
``blocksize``).  Every task gets a path, never an open workbook, and opens
and closes the workbook itself, so the graph runs on threads, on a
``distributed.LocalCluster`` of processes and on a remote scheduler alike;
the workers must see the files at the same (absolute) paths.

Dask is optional: this module alone needs it (Debian: python3-dask, and
python3-distributed for clusters).
"""
from __future__ import annotations

import glob as _glob
import os
from typing import Any, Optional, Sequence, Union

try:
    import dask.dataframe as _dd
    from dask.base import tokenize as _tokenize
    import pandas as _pd
except ImportError as e:  # pragma: no cover - depends on the machine
    raise ImportError(
        "tabulon.dask needs Dask and pandas: apt-get install python3-dask python3-distributed "
        "python3-pandas (or pip install 'dask[dataframe]' distributed)") from e

from ._book import open as _open
from . import _stream
from ._values import read_one, reader_columns

__all__ = ["read_excel"]

PathArg = Union[str, "os.PathLike[str]"]


def _expand(paths_or_glob: Union[PathArg, Sequence[PathArg]]) -> list[str]:
    """Absolute paths, each pattern's matches sorted, in the order given."""
    if isinstance(paths_or_glob, (str, os.PathLike)):
        items = [paths_or_glob]
    else:
        items = list(paths_or_glob)
    paths: list[str] = []
    for item in items:
        text = os.fspath(item)
        if _glob.has_magic(text):
            matches = sorted(m for m in _glob.glob(text) if os.path.isfile(m))
            if not matches:
                raise FileNotFoundError(f"no workbook matches {text!r}")
            paths.extend(matches)
        elif os.path.isfile(text):
            paths.append(text)
        else:
            raise FileNotFoundError(f"no workbook matches {text!r}")
    if not paths:
        raise FileNotFoundError("no workbook given")
    return [os.path.abspath(p) for p in paths]


def _columns(data: list[list[Any]], header: Optional[int], ncols: int) -> list[Any]:
    if header is None:
        return list(range(ncols))
    return [("" if v is None else str(v)) for v in data[0]] if data else []


def _read_rows(sheet: Any, first: int, count: int) -> list[list[Any]]:
    """Rows first..first+count-1 of an open sheet, through one block reader."""
    nrows, ncols = sheet.shape
    count = max(0, min(count, nrows - first))
    if count == 0 or ncols == 0:
        return []
    width = min(ncols, reader_columns())
    h, s = sheet._ids()
    rows = sheet._book._block_reader(count, 0, width).read(h, s, first, count)
    if ncols > width:
        for i, row in enumerate(rows):
            row.extend(read_one(h, s, first + i, c) for c in range(width, ncols))
    return rows


def _partition(part: tuple[str, Any, Optional[int], Optional[int], Optional[int]],
               dtype: Any) -> "_pd.DataFrame":
    """One partition: a whole sheet (first is None) or a block of its data rows."""
    path, sheet, header, first, count = part
    with _open(path) as book:
        sh = book[sheet]
        if first is None:
            frame = sh.to_pandas(header=header)
        elif _stream.AVAILABLE:
            # A block of a sheet streams from the file up to its last row:
            # no task holds the whole sheet.
            shape = _stream.measure(sh)
            rows, names_row = _stream.rows_between(sh, first, count, shape, header)
            names = _columns([names_row] if names_row is not None else [], header, shape[1])
            frame = _pd.DataFrame(rows, columns=names)
        else:
            ncols = sh.shape[1]
            names = _columns(_read_rows(sh, header, 1), header, ncols) if header is not None \
                else list(range(ncols))
            frame = _pd.DataFrame(_read_rows(sh, first, count), columns=names)
    if dtype is not None:
        frame = frame.astype(dtype)
    return frame


def _with_path(frame: "_pd.DataFrame", path: str, path_column: Optional[str],
               categories: Optional[list[str]]) -> "_pd.DataFrame":
    if path_column is None:
        return frame
    frame = frame.copy()
    # Categorical over every path, as dask.dataframe.read_csv gives it: the
    # column costs one small code a row, and partitions concatenate as one type.
    frame[path_column] = _pd.Categorical([path] * len(frame), categories=categories)
    return frame


def _check_columns(frame: "_pd.DataFrame", meta: "_pd.DataFrame", path: str) -> "_pd.DataFrame":
    if list(frame.columns) != list(meta.columns):
        if len(frame.columns) == 0 and len(frame) == 0:
            return meta  # an empty sheet holds no rows to disagree with
        raise ValueError(f"{path}: columns {list(frame.columns)!r} differ from the first "
                         f"workbook's {list(meta.columns)!r}")
    return frame


class _Reader:
    """The function every task runs: picklable, holding only plain values."""

    def __init__(self, sheet: Any, dtype: Any, path_column: Optional[str],
                 categories: Optional[list[str]], meta: "_pd.DataFrame") -> None:
        self.sheet, self.dtype, self.path_column = sheet, dtype, path_column
        self.categories, self.meta = categories, meta

    def __call__(self, part: tuple[str, Any, Optional[int], Optional[int], Optional[int]]
                 ) -> "_pd.DataFrame":
        frame = _check_columns(_partition(part, self.dtype), self.meta, part[0])
        return _with_path(frame, part[0], self.path_column, self.categories)


def read_excel(paths_or_glob: Union[PathArg, Sequence[PathArg]], sheet: Union[int, str] = 0,
               header: Optional[int] = 0, dtype: Any = None, blocksize: Optional[int] = None,
               include_path_column: Union[bool, str] = False) -> "_dd.DataFrame":
    """A lazy Dask DataFrame over one sheet of many workbooks.

    ``paths_or_glob`` is a path, a glob pattern (``"reports/*.xlsx"``) or a
    list of them; patterns expand sorted, and a path or pattern that names
    no file raises FileNotFoundError.  ``sheet`` (index or name) and
    ``header`` (the row naming the columns, None to number them) are as for
    ``Sheet.to_pandas``; ``dtype`` (one type or a column -> type dict) goes
    to ``DataFrame.astype`` on every partition.

    Each workbook is one partition; ``blocksize=N`` splits each sheet into
    partitions of N data rows (the row counts are read when the graph is
    built).  ``include_path_column=True`` adds a categorical ``path``
    column naming each row's workbook (a string names the column instead).
    The metadata (columns and dtypes) is the first partition's of the first
    workbook, read now; a workbook whose columns differ raises ValueError
    naming it when its partition is computed.
    """
    paths = _expand(paths_or_glob)
    if blocksize is not None and (not isinstance(blocksize, int) or blocksize < 1):
        raise ValueError(f"blocksize must be a positive number of rows, not {blocksize!r}")
    if header is not None and (not isinstance(header, int) or header < 0):
        raise ValueError(f"header must be a row number from 0 or None, not {header!r}")
    if include_path_column is True:
        path_column: Optional[str] = "path"
    elif include_path_column is False or include_path_column is None:
        path_column = None
    else:
        path_column = str(include_path_column)

    parts: list[tuple[str, Any, Optional[int], Optional[int], Optional[int]]] = []
    for path in paths:
        if blocksize is None:
            parts.append((path, sheet, header, None, None))
            continue
        with _open(path) as book:
            # Counted without reading the sheet into memory.
            nrows = _stream.measure(book[sheet])[0]
        start = 0 if header is None else header + 1
        if nrows <= start:
            parts.append((path, sheet, header, start, 0))  # keeps the file's partition, empty
        for first in range(start, nrows, blocksize):
            parts.append((path, sheet, header, first, min(blocksize, nrows - first)))

    # A path given twice is read twice but is one category.
    categories = list(dict.fromkeys(paths)) if path_column is not None else None
    meta = _partition(parts[0], dtype).iloc[:0]
    if path_column is not None and path_column in meta.columns:
        raise ValueError(f"the sheet already has a column named {path_column!r}")
    # The files' sizes and times go into the keys, so a cluster that still
    # holds results of an earlier read does not hand them out for changed files.
    stamps = [(os.stat(p).st_mtime_ns, os.stat(p).st_size) for p in paths]
    token = _tokenize(parts, stamps, sheet, header, dtype, path_column)
    return _dd.from_map(_Reader(sheet, dtype, path_column, categories, meta), parts,
                        meta=_with_path(meta, paths[0], path_column, categories),
                        label="tabulon-read-excel", token=token, enforce_metadata=False)
