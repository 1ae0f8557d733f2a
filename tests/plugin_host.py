"""Reaching the plug-in library from tests: its path and plug-in expressions.

Run with PYTHONPATH=build/pkg so that `tessaline_plugins` is the freshly built one.
"""
from __future__ import annotations

import os

import polars as pl
from polars.plugins import register_plugin_function


def plugin_path() -> str:
    """Absolute path of the plug-in library (tessaline_plugins.abi3.so)."""
    import tessaline_plugins

    return os.path.abspath(tessaline_plugins.__file__)


def plugin(name: str, *args: pl.Expr | str, kwargs: dict | None = None) -> pl.Expr:
    """The expression calling plug-in `name` on `args` (strings are column names).
    Always non-elementwise: the indicators carry state from row to row."""
    exprs = [pl.col(a) if isinstance(a, str) else a for a in args]
    return register_plugin_function(
        plugin_path=plugin_path(),
        function_name=name,
        args=exprs,
        kwargs=kwargs,
        is_elementwise=False,
    )
