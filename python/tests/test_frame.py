"""to_pandas builds its frame by columns: the same frame as the rows give."""
import pytest

from conftest import FIXTURES

pd = pytest.importorskip("pandas")


def by_rows(sheet, header):
    # The frame pandas makes of values(), the way to_pandas described it.
    data = sheet.values()
    if header is None:
        return pd.DataFrame(data)
    if header >= len(data):
        return pd.DataFrame()
    return pd.DataFrame(data[header + 1:],
                        columns=[("" if v is None else str(v)) for v in data[header]])


def assert_same(frame, expected):
    assert frame.dtypes.equals(expected.dtypes)
    assert frame.columns.equals(expected.columns)
    assert type(frame.columns) is type(expected.columns)
    assert frame.index.equals(expected.index)
    assert frame.equals(expected)


def workbooks():
    return sorted(p.name for p in FIXTURES.iterdir()
                  if p.suffix in (".xls", ".xlsx", ".xlsb", ".xlsm"))


@pytest.mark.parametrize("name", workbooks())
def test_every_fixture_sheet_as_by_rows(name):
    import tabulon
    from tabulon import _frame
    try:
        book = tabulon.open(str(FIXTURES / name))
    except Exception:
        pytest.skip("does not open")
    with book:
        for sheet in book:
            for header in (0, 1, None):
                expected = by_rows(sheet, header)
                assert_same(sheet.to_pandas(header=header), expected)
                # Blocks of a few cells: columns that change kind between blocks.
                small = _frame.frame(pd, sheet, header, 7)
                if small is not None:
                    assert_same(small, expected)


def test_columns_that_change_kind(tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    import tabulon
    from tabulon import _frame
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["numbers then text", "whole", "mixed", "flags", "flags then blank", "huge", "dates"])
    import datetime
    for i in range(40):
        ws.append([i if i < 30 else f"t{i}", i * 3, i + (0.5 if i == 25 else 0), i % 2 == 0,
                   (i % 3 == 0) if i < 35 else None, float(2 ** 53) if i == 10 else -0.0,
                   datetime.date(2024, 1, 1 + i % 28)])
    path = tmp_path / "kinds.xlsx"
    wb.save(path)
    with tabulon.open(str(path)) as book:
        sheet = book[0]
        for block in (7, 35, 20_000):
            assert_same(_frame.frame(pd, sheet, 0, block), by_rows(sheet, 0))
        frame = sheet.to_pandas()
        assert [str(t) for t in frame.dtypes] == ["object", "int64", "float64", "bool", "object",
                                                 "float64", "object"]
