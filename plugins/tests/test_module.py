"""The plug-in library imported as a Python module."""
import importlib
import os
import subprocess
import sys
import textwrap
import tomllib

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
with open(os.path.join(ROOT, "pyproject.toml"), "rb") as _f:
    VERSION = tomllib.load(_f)["project"]["version"]  # the package's version, stated once


def test_module_attributes():
    import tessaline_plugins

    again = importlib.import_module("tessaline_plugins")
    assert again is tessaline_plugins
    assert tessaline_plugins.__version__ == VERSION
    assert tessaline_plugins.__all__ == ["__version__"]
    assert tessaline_plugins.__doc__ == ""
    assert tessaline_plugins.__file__.endswith("tessaline_plugins.abi3.so")
    public = [k for k in dir(tessaline_plugins) if not k.startswith("__")]
    assert public == []
    assert not any(callable(getattr(tessaline_plugins, k)) for k in dir(tessaline_plugins) if k not in ("__loader__",))


def test_second_initialisation_returns_the_same_module():
    # A fresh spec initialises the extension again in the same interpreter.
    code = textwrap.dedent(
        """
        import importlib.util, sys, tessaline_plugins as first
        spec = importlib.util.spec_from_file_location("tessaline_plugins", first.__file__)
        second = importlib.util.module_from_spec(spec)
        print(second is first)
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "True"


def test_sub_interpreter_is_refused():
    interpreters = pytest.importorskip("_xxsubinterpreters")
    import tessaline_plugins  # noqa: F401  (the main interpreter initialises it first)

    sub = interpreters.create()
    try:
        with pytest.raises(Exception) as err:
            interpreters.run_string(sub, "import tessaline_plugins")
        assert str(err.value).startswith("<class 'ImportError'>: ")
        assert "does not support sub-interpreters" in str(err.value)
    finally:
        interpreters.destroy(sub)
