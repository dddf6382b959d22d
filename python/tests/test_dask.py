"""tabulon.dask.read_excel over a folder of small generated workbooks."""
import datetime as dt
import os

import pytest

pytest.importorskip("dask.dataframe")
openpyxl = pytest.importorskip("openpyxl")
pd = pytest.importorskip("pandas")

import tabulon  # noqa: E402
import tabulon.dask  # noqa: E402


def _write(path, rows, title="Data"):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = title
    for row in rows:
        ws.append(row)
    wb.save(path)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """Four workbooks of the same columns and different lengths, one of
    them with no data row under its header, plus a file that is not one."""
    d = tmp_path_factory.mktemp("reports")
    header = ["id", "name", "amount", "when"]
    for i, n in enumerate([5, 1, 0, 12]):
        rows = [header] + [[i * 100 + r, f"n{i}-{r}", r * 1.5, dt.datetime(2020, 1, 1 + r)]
                           for r in range(n)]
        _write(d / f"report-{i}.xlsx", rows)
    (d / "notes.txt").write_text("not a workbook")
    return d


def _single(paths, **kw):
    frames = []
    for p in paths:
        with tabulon.open(str(p)) as book:
            frames.append(book[0].to_pandas(**kw))
    return pd.concat(frames, ignore_index=True)


def _books(folder):
    return sorted(folder.glob("report-*.xlsx"))


@pytest.mark.parametrize("blocksize", [None, 1, 4, 100])
def test_equals_concat_of_to_pandas(folder, blocksize):
    frame = tabulon.dask.read_excel(str(folder / "report-*.xlsx"), blocksize=blocksize)
    expected = _single(_books(folder))
    got = frame.compute(scheduler="sync").reset_index(drop=True)
    pd.testing.assert_frame_equal(got, expected, check_dtype=False)
    assert list(frame.columns) == ["id", "name", "amount", "when"]
    if blocksize is None:
        assert frame.npartitions == 4
    else:
        # Each workbook keeps at least one partition, empty when it has no rows.
        assert frame.npartitions == sum(max(1, -(-n // blocksize)) for n in [5, 1, 0, 12])


def test_header_none_and_dtype(folder):
    frame = tabulon.dask.read_excel([folder / "report-0.xlsx", folder / "report-3.xlsx"],
                                    header=None, dtype={0: str}, blocksize=5)
    expected = _single([folder / "report-0.xlsx", folder / "report-3.xlsx"],
                       header=None).astype({0: str})
    pd.testing.assert_frame_equal(frame.compute().reset_index(drop=True), expected,
                                  check_dtype=False)


@pytest.mark.parametrize("arg,name", [(True, "path"), ("source", "source")])
def test_path_column(folder, arg, name):
    frame = tabulon.dask.read_excel(str(folder / "report-*.xlsx"), include_path_column=arg,
                                    blocksize=3)
    got = frame.compute()
    assert got[name].dtype == "category"
    counts = got[name].astype(str).value_counts().to_dict()
    assert counts == {str(folder / "report-0.xlsx"): 5, str(folder / "report-1.xlsx"): 1,
                      str(folder / "report-3.xlsx"): 12}
    assert list(got.columns) == ["id", "name", "amount", "when", name]


def test_path_column_clashing_with_a_sheet_column(folder):
    with pytest.raises(ValueError, match="already has a column named 'id'"):
        tabulon.dask.read_excel(str(folder / "report-0.xlsx"), include_path_column="id")


def test_sheet_by_name_and_glob_list_order(folder):
    frame = tabulon.dask.read_excel([str(folder / "report-3.xlsx"), str(folder / "report-[01].xlsx")],
                                    sheet="Data")
    got = frame.compute().reset_index(drop=True)
    expected = _single([folder / "report-3.xlsx", folder / "report-0.xlsx",
                        folder / "report-1.xlsx"])
    pd.testing.assert_frame_equal(got, expected, check_dtype=False)


@pytest.mark.parametrize("arg", ["nowhere/*.xlsx", "missing.xlsx", "report-9*.xlsx"])
def test_no_matching_file(folder, arg):
    with pytest.raises(FileNotFoundError, match="no workbook matches"):
        tabulon.dask.read_excel(str(folder / arg))


def test_bad_arguments(folder):
    with pytest.raises(ValueError, match="blocksize"):
        tabulon.dask.read_excel(str(folder / "report-0.xlsx"), blocksize=0)


@pytest.mark.parametrize("blocksize", [None, 2])
def test_an_empty_sheet_adds_no_rows(tmp_path, blocksize):
    _write(tmp_path / "a.xlsx", [["x", "y"], [1, 2], [3, 4], [5, 6]])
    _write(tmp_path / "b.xlsx", [])
    frame = tabulon.dask.read_excel(str(tmp_path / "*.xlsx"), blocksize=blocksize)
    got = frame.compute(scheduler="sync").reset_index(drop=True)
    pd.testing.assert_frame_equal(got, _single([tmp_path / "a.xlsx"]))


def test_differing_columns_name_the_workbook(tmp_path):
    _write(tmp_path / "a.xlsx", [["x", "y"], [1, 2]])
    _write(tmp_path / "b.xlsx", [["x", "z"], [3, 4]])
    frame = tabulon.dask.read_excel(str(tmp_path / "*.xlsx"))
    with pytest.raises(ValueError, match="b.xlsx: columns"):
        frame.compute(scheduler="sync")


def test_local_cluster_matches_single_process(folder):
    distributed = pytest.importorskip("distributed")
    expected = _single(_books(folder))
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        frame = tabulon.dask.read_excel(str(folder / "report-*.xlsx"), blocksize=4,
                                        include_path_column=True)
        got = client.compute(frame).result().reset_index(drop=True)
    pd.testing.assert_frame_equal(got.drop(columns="path"), expected, check_dtype=False)
    assert got["path"].nunique() == 3


def test_without_dask_core_imports_and_module_names_packages():
    import subprocess
    import sys
    from conftest import HERE
    code = ("import sys; sys.modules['dask'] = None; sys.modules['dask.dataframe'] = None\n"
            f"sys.path.insert(0, {str(HERE.parent)!r})\n"
            "import tabulon\n"
            "try:\n    import tabulon.dask\nexcept ImportError as e:\n    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert "python3-dask" in out.stdout and "python3-distributed" in out.stdout


def test_a_changed_workbook_gets_new_keys(tmp_path):
    path = tmp_path / "a.xlsx"
    _write(path, [["x"], [1]])
    before = tabulon.dask.read_excel(str(path))
    assert before._name == tabulon.dask.read_excel(str(path))._name
    _write(path, [["x"], [1], [2]])
    os.utime(path, ns=(0, 0))
    after = tabulon.dask.read_excel(str(path))
    assert after._name != before._name
    assert list(after.compute()["x"]) == [1, 2]


def _readme_block(after):
    """The first Python block of the README after the line holding `after`."""
    import re
    from conftest import REPO
    text = (REPO / "README.md").read_text(encoding="utf-8")
    start = text.index(after)
    return re.search(r"```python\n(.*?)```", text[start:], re.S).group(1)


def _parts_as_single_process(books):
    """Each workbook's sheet as to_pandas gives it, written as to_csv writes a part."""
    return [_single([p]).to_csv(index=False) for p in books]


def _environment():
    """The environment of a child interpreter: this tree's package and library."""
    import tabulon._native
    from conftest import HERE
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(HERE.parent)] +
                                        [p for p in [env.get("PYTHONPATH")] if p])
    env["TABULON_LIBRARY"] = tabulon._native.library_path
    return env


def test_readme_cluster_example_runs_as_written(tmp_path):
    """The README's folder-to-CSV example, unchanged, in a folder of reports."""
    pytest.importorskip("distributed")
    import subprocess
    import sys
    code = _readme_block("### Many workbooks with Dask")
    assert "LocalCluster" in code and "reports/*.xlsx" in code
    (tmp_path / "reports").mkdir()
    books = []
    for i, n in enumerate([3, 0, 7]):
        books.append(tmp_path / "reports" / f"month-{i:02d}.xlsx")
        _write(books[-1], [["region", "amount", "when"]] +
               [[f"r{r}", r * 2.25, dt.datetime(2021, 3, 1 + r)] for r in range(n)])
    (tmp_path / "example.py").write_text(code, encoding="utf-8")
    run = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, env=_environment(),
                         capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stderr
    parts = sorted((tmp_path / "out").glob("part-*.csv"), key=lambda p: int(p.stem[5:]))
    assert [p.read_text(encoding="utf-8") for p in parts] == _parts_as_single_process(books)


def test_remote_scheduler_in_separate_processes(tmp_path, monkeypatch):
    """A scheduler and two workers started as their own processes on 127.0.0.1,
    the workers in another working directory than the client's: relative paths
    given to the client still name the same files."""
    distributed = pytest.importorskip("distributed")
    import subprocess
    import sys
    import time
    client_dir = tmp_path / "client"
    worker_dir = tmp_path / "workers"
    (client_dir / "reports").mkdir(parents=True)
    worker_dir.mkdir()
    books = []
    for i, n in enumerate([4, 9, 1]):
        books.append(client_dir / "reports" / f"r{i}.xlsx")
        _write(books[-1], [["id", "name", "when"]] +
               [[i * 10 + r, f"n{r}", dt.datetime(2022, 5, 1 + r)] for r in range(n)])
    scheduler_file = tmp_path / "scheduler.json"
    env = _environment()
    common = ["--no-dashboard"]
    processes = [subprocess.Popen(
        [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
         "--port", "0", "--scheduler-file", str(scheduler_file)] + common,
        cwd=worker_dir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        import json
        address = None
        deadline = time.monotonic() + 60
        while address is None and time.monotonic() < deadline:
            try:
                address = json.loads(scheduler_file.read_text())["address"]
            except (OSError, ValueError, KeyError):  # not there yet, or half written
                time.sleep(0.1)
        assert address and address.startswith("tcp://127.0.0.1:"), "the scheduler did not start"
        for name in ("w1", "w2"):
            processes.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file",
                 str(scheduler_file), "--nthreads", "1", "--name", name,
                 "--local-directory", str(worker_dir)] + common,
                cwd=worker_dir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        monkeypatch.chdir(client_dir)
        with distributed.Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            frame = tabulon.dask.read_excel("reports/r*.xlsx", include_path_column=True)
            got = client.compute(frame).result().reset_index(drop=True)
            pd.testing.assert_frame_equal(got.drop(columns="path"), _single(books),
                                          check_dtype=False)
            assert set(got["path"].astype(str)) == {str(p) for p in books}
            # Both workers took part, each in its own process.
            assert len(set(client.run(os.getpid).values())) == 2
            tabulon.dask.read_excel("reports/r*.xlsx").to_csv("out/part-*.csv", index=False)
        parts = sorted((client_dir / "out").glob("part-*.csv"))
        assert [p.read_text(encoding="utf-8") for p in parts] == _parts_as_single_process(books)
    finally:
        for p in reversed(processes):
            p.terminate()
        for p in reversed(processes):
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def test_a_workbook_named_twice_is_read_twice_under_one_category(folder):
    path = str(folder / "report-1.xlsx")
    got = tabulon.dask.read_excel([path, path], include_path_column=True).compute()
    assert len(got) == 2
    assert list(got["path"].cat.categories) == [path]
