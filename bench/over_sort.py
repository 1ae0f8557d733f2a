"""`over("ticker")` on a frame sorted by date (tickers interleaved) against the same
frame sorted by ticker: 50 tickers x 20,000 bars, the best of 15 interleaved rounds
each. The figure the README's "Benchmarks" section quotes.

    PYTHONPATH=build/pkg .venv/bin/python bench/over_sort.py
"""
import os
import sys
import time

import numpy as np
import polars as pl

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
import oracle  # noqa: E402
from plugin_host import plugin  # noqa: E402

TICKERS, BARS, ROUNDS = 50, 20_000, 15


def once(df: pl.DataFrame, e: pl.Expr) -> float:
    t0 = time.perf_counter()
    df.with_columns(e.over("ticker").alias("x"))
    return time.perf_counter() - t0


def main() -> None:
    parts = [pl.DataFrame({"ticker": [f"T{t:02d}"] * BARS, "date": np.arange(BARS), **oracle.ohlcv(BARS, seed=t)})
             for t in range(TICKERS)]
    by_ticker = pl.concat(parts)
    by_date = by_ticker.sort("date", "ticker")
    cases = {
        "sma": plugin("sma", "close", kwargs={"period": 20}),
        "rsi": plugin("rsi", "close", kwargs={"timeperiod": 14}),
        "adx": plugin("adx", "high", "low", "close", kwargs={"timeperiod": 14}),
        "macd": plugin("macd", "close", kwargs={"fast": 12, "slow": 26, "signal": 9}),
    }
    for name, e in cases.items():
        once(by_date, e)  # loads the library, starts the thread pool
        a, b = [], []
        for _ in range(ROUNDS):
            a.append(once(by_date, e))
            b.append(once(by_ticker, e))
        print(f"{name:5s} sorted by date {min(a) * 1e3:7.1f} ms   sorted by ticker {min(b) * 1e3:7.1f} ms"
              f"   x{min(a) / min(b):.2f}")


if __name__ == "__main__":
    main()
