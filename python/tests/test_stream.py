"""Rows from the library's row stream: the same rows as Sheet.values(), the
chunked DataFrames that add up to to_pandas(), and the stream's errors."""
import pytest

import tabulon

STREAMED = ["biff8-lo-basic.xls", "biff8-xlwt-1904.xls", "biff8-sheetjs-sst.xls",
            "biff5-gnumeric.xls", "orders.xls", "xlsx-xlsxwriter-inline.xlsx",
            "xlsb-sheetjs.xlsb"]


@pytest.mark.parametrize("name", STREAMED)
def test_streamed_rows_are_the_rows_of_values(fixture_path, name):
    with tabulon.open(fixture_path(name)) as book:
        for sheet in book:
            whole = sheet.values()
            for block_size in (1, 7, None):
                assert list(sheet.iter_rows(block_size=block_size)) == whole, (sheet, block_size)
            assert list(book.stream(sheet.name)) == whole
            assert list(book.stream(sheet.index, block_size=3)) == whole


@pytest.mark.parametrize("name", STREAMED)
def test_a_sheet_not_read_yet_streams_from_the_file(fixture_path, name):
    # Streamed before anything read the sheet: the rows come from the file,
    # the same rows, and the workbook refuses other calls until the stream ends.
    with tabulon.open(fixture_path(name)) as whole_book, tabulon.open(fixture_path(name)) as book:
        for sheet in reversed(list(book)):
            want = whole_book[sheet.index].values()
            rows = sheet.iter_rows(block_size=2)
            got = []
            for row in rows:
                got.append(row)
                with pytest.raises(tabulon.WorkbookError, match="being streamed"):
                    sheet.shape
            assert got == want, sheet
            assert sheet.shape == whole_book[sheet.index].shape


def test_rows_between_blocks_are_empty_rows(tmp_path):
    # Rows far apart come in blocks of their own, with nothing for the rows
    # between: those are still rows, as in values().
    openpyxl = pytest.importorskip("openpyxl")
    book = openpyxl.Workbook()
    sheet = book.active
    sheet["A1"], sheet["C1"], sheet["B500"], sheet["C1201"] = "a", 1.5, True, 3
    path = tmp_path / "far.xlsx"
    book.save(path)
    with tabulon.open(str(path)) as book:
        sheet = book[0]
        whole = sheet.values()
        assert len(whole) == 1201
        for block_size in (1, 100, 499, 5000):
            rows = list(sheet.iter_rows(block_size=block_size))
            assert rows == whole, block_size
        assert rows[499] == [None, True, None] and rows[1000] == [None, None, None]


@pytest.mark.parametrize("name,header", [("biff8-sheetjs-sst.xls", 0), ("biff8-sheetjs-sst.xls", None),
                                         ("orders.xls", 0), ("xlsx-xlsxwriter-inline.xlsx", 1)])
def test_chunks_add_up_to_to_pandas(fixture_path, name, header):
    pd = pytest.importorskip("pandas")
    with tabulon.open(fixture_path(name)) as book:
        sheet = book[0]
        whole = sheet.to_pandas(header=header)
        chunks = list(sheet.to_pandas(header=header, chunksize=64))
        assert all(len(c) == 64 for c in chunks[:-1])
        assert 0 < len(chunks[-1]) <= 64 or len(whole) == 0
        for c in chunks:
            assert list(c.columns) == list(whole.columns)
        pd.testing.assert_frame_equal(pd.concat(chunks), whole)


def test_chunks_of_a_sheet_without_data_rows(fixture_path):
    pd = pytest.importorskip("pandas")
    with tabulon.open(fixture_path("biff8-sheetjs-sst.xls")) as book:
        sheet = book[0]
        # Past the last row, as to_pandas(): one empty frame.
        chunks = list(sheet.to_pandas(header=10_000, chunksize=5))
        assert len(chunks) == 1 and chunks[0].empty
        pd.testing.assert_frame_equal(chunks[0], sheet.to_pandas(header=10_000))


@pytest.mark.parametrize("chunksize", [0, -1, 1.5, True, "10"])
def test_chunksize_must_be_a_positive_integer(basic, chunksize):
    pytest.importorskip("pandas")
    with pytest.raises(ValueError):
        basic[0].to_pandas(chunksize=chunksize)


def test_closing_the_book_ends_a_stream(fixture_path):
    book = tabulon.open(fixture_path("biff8-sheetjs-sst.xls"))
    rows = book.stream(0, block_size=10)
    next(rows)
    book.close()
    with pytest.raises((tabulon.WorkbookError, ValueError)):
        list(rows)


def test_a_stream_left_early_does_not_hold_the_sheet(fixture_path):
    with tabulon.open(fixture_path("biff8-sheetjs-sst.xls")) as book:
        sheet = book[0]
        rows = sheet.iter_rows(block_size=10)
        first = next(rows)
        rows.close()
        assert next(sheet.iter_rows()) == first
        assert sheet.values()[0] == first
