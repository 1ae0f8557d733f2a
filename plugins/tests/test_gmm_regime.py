"""`gmm` through real Polars: regime 0 on every row of input 0, of whatever type,
with `k` decoded and unused. Its shared contract (keywords, lengths, the reported
field, the output record) runs in test_custom_family.py."""
from __future__ import annotations

import polars as pl
import pytest

from family_conformance import kwargs_message, polars_error
from plugin_host import plugin
from test_hardening import EVERY_TYPE, ODD_COLUMNS

ANY_COLUMN = [s for s, _ in EVERY_TYPE] + [s for s, _ in ODD_COLUMNS.values()]


@pytest.mark.parametrize("series", ANY_COLUMN, ids=[str(s.dtype)[:40] for s in ANY_COLUMN])
def test_any_input_type_gives_zeros_of_its_length(series):
    frame = pl.DataFrame({"other": pl.Series([1.0] * (series.len() + 3))}).with_columns(
        series.extend_constant(None, 3))
    for engine in ("in-memory", "streaming"):
        got = frame.lazy().select(plugin("gmm", "odd", "other", kwargs={"k": 2})).collect(engine=engine).to_series()
        assert got.dtype == pl.UInt32 and got.name == "odd"
        assert got.to_list() == [0] * frame.height and got.null_count() == 0
    # Sliced, and a shorter second input: only input 0's length counts.
    got = frame.select(plugin("gmm", pl.col("odd").slice(1, 3), "other", kwargs={"k": 2})).to_series()
    assert got.to_list() == [0, 0, 0]


def test_k_is_decoded_and_unused():
    frame = pl.DataFrame({"x": [1.0, None, float("nan"), -2.0, None]})
    for k in (0, 1, 1000):
        got = frame.select(plugin("gmm", "x", kwargs={"k": k})).to_series()
        assert got.to_list() == [0] * 5 and got.null_count() == 0
    assert polars_error(frame, plugin("gmm", "x", kwargs={"n": 3})) == kwargs_message(
        "decoding error: missing field `k`")
    assert polars_error(frame, plugin("gmm", "x", kwargs={"k": 1.5})) == kwargs_message(
        "decoding error: invalid type: floating point `1.5`, expected usize")
