"""Computes indicators over OHLCV bars with Polars expressions through the
tessaline plug-in library, and prints them as a table.

    python examples/demo.py                 # a built-in sample of 300 daily bars
    python examples/demo.py bars.csv        # your own CSV or Parquet file with
                                            # open/high/low/close/volume columns
"""
from __future__ import annotations

import math
import os
import random
import sys

import polars as pl
from polars.plugins import register_plugin_function

import tessaline_plugins

PLUGIN_PATH = os.path.abspath(tessaline_plugins.__file__)
OHLCV = ["open", "high", "low", "close", "volume"]


def indicator(name: str, *columns: str, **kwargs) -> pl.Expr:
    """A plug-in expression; indicators carry state from row to row, so never elementwise."""
    return register_plugin_function(
        plugin_path=PLUGIN_PATH,
        function_name=name,
        args=[pl.col(c) for c in columns],
        kwargs=kwargs or None,
        is_elementwise=False,
    )


# One line per indicator shown: (column label, expression).
INDICATORS = [
    ("sma_10", indicator("sma", "close", period=10)),
    ("sma_30", indicator("sma", "close", period=30)),
    ("ema_10", indicator("ema", "close", period=10)),
    ("ema_30", indicator("ema", "close", period=30)),
    ("rsi_14", indicator("rsi", "close", timeperiod=14)),
    ("macd", indicator("macd", "close", fast=12, slow=26, signal=9)),
    ("bbands", indicator("bbands", "close", timeperiod=20, nbdevup=2.0, nbdevdn=2.0, matype=0)),
]


def flatten(df: pl.DataFrame) -> pl.DataFrame:
    """Struct results (several outputs per row) become one column per field, `name.field`."""
    structs = [c for c, dt in df.schema.items() if isinstance(dt, pl.Struct)]
    if not structs:
        return df
    renamed = [
        pl.col(c).struct.rename_fields([f"{c}.{f.name}" for f in df.schema[c].fields]) for c in structs
    ]
    return df.with_columns(renamed).unnest(structs)


def sample_bars(n: int = 300, seed: int = 2024) -> pl.DataFrame:
    """Deterministic daily bars: a geometric random walk with intrabar ranges."""
    rng = random.Random(seed)
    close, rows = 100.0, []
    for i in range(n):
        open_ = close * math.exp(rng.gauss(0.0, 0.003))
        close = open_ * math.exp(rng.gauss(0.0002, 0.012))
        high = max(open_, close) * (1 + abs(rng.gauss(0.0, 0.004)))
        low = min(open_, close) * (1 - abs(rng.gauss(0.0, 0.004)))
        volume = float(round(rng.uniform(2e5, 9e5)))
        rows.append((i, open_, high, low, close, volume))
    return pl.DataFrame(rows, schema=["bar"] + OHLCV, orient="row")


def load_bars(path: str) -> pl.DataFrame:
    df = pl.read_parquet(path) if path.lower().endswith((".parquet", ".pq")) else pl.read_csv(path)
    df = df.rename({c: c.lower() for c in df.columns})
    missing = [c for c in OHLCV if c not in df.columns]
    if missing:
        sys.exit(f"{path}: missing column(s) {', '.join(missing)}; need {', '.join(OHLCV)}")
    # The plug-ins take 64-bit float columns exactly; integer prices are cast here.
    return df.with_columns(pl.col(OHLCV).cast(pl.Float64))


def main(argv: list[str]) -> None:
    if len(argv) > 1:
        bars, source = load_bars(argv[1]), argv[1]
    else:
        bars, source = sample_bars(), "built-in sample (300 bars, seed 2024)"
    result = flatten(bars.lazy().with_columns(expr.alias(label) for label, expr in INDICATORS).collect())
    indicator_columns = [c for c in result.columns if c not in bars.columns]
    print(f"tessaline_plugins {tessaline_plugins.__version__} - indicators over {source}")
    print(f"plug-in library: {PLUGIN_PATH}\n")
    shown = result.select([c for c in result.columns if c not in ("open", "high", "low", "volume")])
    with pl.Config(tbl_rows=20, tbl_cols=-1, float_precision=3, tbl_width_chars=160):
        print("last 20 rows:")
        print(shown.tail(20))
        print("\nsummary of every indicator column (warm-up NaN counted as null):")
        print(result.select(pl.col(indicator_columns).fill_nan(None)).describe())


if __name__ == "__main__":
    main(sys.argv)
