import json
import os
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
FIXTURES = REPO / "tests" / "fixtures"

# The package from this source tree, whatever else is installed.
sys.path.insert(0, str(HERE.parent))


def manifest(name):
    with open(FIXTURES / (name + ".json"), encoding="utf-8") as f:
        return json.load(f)


def binary_fixtures():
    """Binary workbooks whose manifest says they open."""
    names = []
    for path in sorted(FIXTURES.glob("*.xls")):
        m = FIXTURES / (path.name + ".json")
        if m.exists() and manifest(path.name).get("opens"):
            names.append(path.name)
    return names


@pytest.fixture
def fixture_path():
    return lambda name: str(FIXTURES / name)


@pytest.fixture
def basic(fixture_path):
    import tabulon
    with tabulon.open(fixture_path("biff8-lo-basic.xls")) as book:
        yield book
