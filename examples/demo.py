"""Computes indicators over OHLCV bars with Polars expressions through the
tessaline plug-in library, and prints them as a table.

    python examples/demo.py                 # a built-in sample of 300 daily bars
    python examples/demo.py bars.csv        # your own CSV or Parquet file with
                                            # open/high/low/close/volume columns

A file with a ticker (or symbol) column is computed per ticker, each ticker's
rows in file order; a date (or datetime, timestamp, time) column labels the
printed bars.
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
KEY_COLUMNS = ["ticker", "symbol"]
DATE_COLUMNS = ["date", "datetime", "timestamp", "time"]
SHOWN_TICKERS = 5


def indicator(name: str, *columns: str | pl.Expr, **kwargs) -> pl.Expr:
    """A plug-in expression over columns (by name) or expressions; indicators carry
    state from row to row, so never elementwise."""
    return register_plugin_function(
        plugin_path=PLUGIN_PATH,
        function_name=name,
        args=[pl.col(c) if isinstance(c, str) else c for c in columns],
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
    ("adx_14", indicator("adx", "high", "low", "close", timeperiod=14)),
    ("atr_14", indicator("atr", "high", "low", "close", timeperiod=14)),
    ("stoch", indicator("stoch", "high", "low", "close", fastk_period=5, slowk_period=3, slowk_matype=0,
                        slowd_period=3, slowd_matype=0)),
    ("obv", indicator("obv", "close", "volume")),
    ("cdl_engulfing", indicator("cdl_engulfing", "open", "high", "low", "close")),
    ("cdl_doji", indicator("cdl_doji", "open", "high", "low", "close")),
]

# Bands and stops at a multiple of the exponential average true range.
INDICATORS += [
    ("supertrend", indicator("supertrend", "high", "low", "close", period=10, multiplier=3.0)),
    ("keltner", indicator("keltner_channels", "high", "low", "close", ema_period=20, atr_period=10, multiplier=2.0)),
    ("atr_stop", indicator("atr_trailing_stop", "high", "low", "close", period=14, multiplier=3.0)),
]

# The bull/bear hidden Markov model over one-bar returns: 1 bull, 2 bear (null on the first bar).
INDICATORS += [
    ("hmm_regime", indicator("hmm_bull_bear", pl.col("close").pct_change())),
]

# Flags and head-and-shoulders patterns, on the row that confirms them (id 0 elsewhere).
INDICATORS += [
    ("geo", indicator("geometric_patterns", "high", "low", swing_strength=3)),
]


def flatten(df: pl.DataFrame) -> pl.DataFrame:
    """Struct results (several outputs per row) become one column per field, `name.field`
    (`name.inner.field` for a struct inside one)."""
    structs = [c for c, dt in df.schema.items() if isinstance(dt, pl.Struct)]
    if not structs:
        return df
    renamed = [
        pl.col(c).struct.rename_fields([f"{c}.{f.name}" for f in df.schema[c].fields]) for c in structs
    ]
    return flatten(df.with_columns(renamed).unnest(structs))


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


def first_present(columns: list[str], names: list[str]) -> str | None:
    return next((c for c in names if c in columns), None)


def compute(bars: pl.DataFrame) -> pl.DataFrame:
    """The bars with one column per indicator (struct results flattened). With a
    ticker column each indicator runs over each ticker's rows on their own; the
    frame is sorted by ticker first (stable, so each ticker keeps its row order),
    which makes `over` much faster than over interleaved tickers."""
    key = first_present(bars.columns, KEY_COLUMNS)
    exprs = [expr.alias(label) for label, expr in INDICATORS]
    if key is not None:
        bars = bars.sort(key, maintain_order=True)
        exprs = [e.over(key) for e in exprs]
    return flatten(bars.lazy().with_columns(exprs).collect())


def show(result: pl.DataFrame, indicator_columns: list[str], label: str | None) -> None:
    """The newest 8 bars, a row per indicator column so that wide results stay
    readable, then a summary per indicator."""
    tail = result.tail(8)
    names = [f"{label} {d}" for d in tail[label]] if label is not None else None
    if names is not None and len(set(names)) != len(names):
        names = None
    print("newest 8 bars (one row per indicator column):")
    print(tail.select(indicator_columns).transpose(include_header=True, header_name="indicator", column_names=names))
    print("\nsummary (warm-up rows are those before the first value):")
    summary = pl.DataFrame(
        {
            "indicator": indicator_columns,
            "warm_up_rows": [_warm_up(result[c]) for c in indicator_columns],
            "min": [result[c].cast(pl.Float64).fill_nan(None).min() for c in indicator_columns],
            "mean": [result[c].cast(pl.Float64).fill_nan(None).mean() for c in indicator_columns],
            "max": [result[c].cast(pl.Float64).fill_nan(None).max() for c in indicator_columns],
            "non_zero_rows": [int((result[c].cast(pl.Float64).fill_nan(0.0) != 0).sum()) for c in indicator_columns],
        }
    )
    print(summary)


def main(argv: list[str]) -> None:
    if len(argv) > 1:
        bars, source = load_bars(argv[1]), argv[1]
    else:
        bars, source = sample_bars(), "built-in sample (300 bars, seed 2024)"
    result = compute(bars)
    indicator_columns = [c for c in result.columns if c not in bars.columns]
    key = first_present(bars.columns, KEY_COLUMNS)
    label = first_present(bars.columns, DATE_COLUMNS) or ("bar" if "bar" in bars.columns else None)
    print(f"tessaline_plugins {tessaline_plugins.__version__} - indicators over {source}")
    print(f"plug-in library: {PLUGIN_PATH}\n")
    with pl.Config(tbl_rows=40, tbl_cols=-1, float_precision=3, tbl_width_chars=200):
        if key is None:
            show(result, indicator_columns, label)
            return
        groups = result.partition_by(key, as_dict=True, maintain_order=True)
        print(f"{len(groups)} tickers in column {key!r}, each computed on its own rows")
        for (ticker,), rows in list(groups.items())[:SHOWN_TICKERS]:
            print(f"\n=== {key} {ticker}: {rows.height} bars")
            show(rows, indicator_columns, label)
        if len(groups) > SHOWN_TICKERS:
            print(f"\n... and {len(groups) - SHOWN_TICKERS} more tickers")


def _warm_up(col: pl.Series) -> int:
    """Rows before the first non-NaN, non-null value."""
    valid = col.cast(pl.Float64).fill_nan(None).is_not_null()
    return int(valid.arg_max()) if valid.any() else len(col)

if __name__ == "__main__":
    main(sys.argv)
