"""The plug-ins' conformance tables (the `fc.PluginEntry` lists of
plugins/tests/test_*.py): what the definitions fix about each plug-in, for the
tests and tools that work from them."""
from __future__ import annotations

import functools
import glob
import importlib.util
import os

import family_conformance as fc

TESTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "plugins", "tests")


def _module(path: str):
    spec = importlib.util.spec_from_file_location("_table_" + os.path.basename(path)[:-3], path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


@functools.cache
def conformance_entries() -> dict[str, list]:
    """Every table's entries by plug-in name (a plug-in may be listed more than once); read
    once per process (the tables' modules are run again to read them), not to be changed."""
    out: dict[str, list] = {}
    for path in sorted(glob.glob(os.path.join(TESTS, "test_*.py"))):
        for value in vars(_module(path)).values():
            for e in value if isinstance(value, (list, tuple)) else [value]:
                if isinstance(e, fc.PluginEntry) and e not in out.get(e.name, []):
                    out.setdefault(e.name, []).append(e)
    return out


def custom_entries() -> dict:
    """The custom plug-ins' declaration table (test_custom_family.py), by name."""
    return {e.name: e for e in _module(os.path.join(TESTS, "test_custom_family.py")).CUSTOM}
