"""The demo runs end to end, on its built-in sample and on a user's CSV file, and
computes a file of several tickers per ticker."""
import datetime
import importlib.util
import os
import subprocess
import sys

import polars as pl
from polars.testing import assert_frame_equal

import oracle

DEMO = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples", "demo.py")


def run_demo(*args):
    return subprocess.run([sys.executable, DEMO, *args], capture_output=True, text=True, timeout=120)


def test_demo_on_builtin_sample():
    r = run_demo()
    assert r.returncode == 0, r.stderr
    for label in ("sma_10", "rsi_14", "macd.signal", "bbands.lower", "adx_14", "stoch.slowk", "cdl_engulfing"):
        assert label in r.stdout


def test_demo_on_a_csv_file(tmp_path):
    bars = oracle.ohlcv(120, seed=5)
    path = tmp_path / "bars.csv"
    pl.DataFrame({k.capitalize(): v for k, v in bars.items()}).write_csv(path)
    r = run_demo(str(path))
    assert r.returncode == 0, r.stderr
    assert "bars.csv" in r.stdout and "atr_14" in r.stdout


def test_demo_names_missing_columns(tmp_path):
    path = tmp_path / "bad.csv"
    pl.DataFrame({"close": [1.0, 2.0]}).write_csv(path)
    r = run_demo(str(path))
    assert r.returncode != 0
    assert "missing column(s) open, high, low, volume" in r.stderr


def test_demo_shows_the_atr_bands_and_stops():
    r = run_demo()
    assert r.returncode == 0, r.stderr
    for label in ("supertrend.direction", "keltner.upper", "keltner.lower", "atr_stop.stop"):
        assert label in r.stdout


def test_demo_labels_bull_and_bear_regimes_of_the_returns():
    """hmm_bull_bear over the close's one-bar returns: null on the first bar (no return),
    then 1 (bull) or 2 (bear), both on the sample."""
    r = run_demo()
    assert r.returncode == 0, r.stderr
    assert "hmm_regime" in r.stdout
    demo = load_demo()
    regime = demo.compute(demo.sample_bars())["hmm_regime"]
    assert regime.dtype == pl.UInt32
    assert regime[0] is None and regime.null_count() == 1
    assert set(regime.drop_nulls().to_list()) == {1, 2}


def load_demo():
    spec = importlib.util.spec_from_file_location("tessaline_demo", DEMO)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def two_tickers(tmp_path):
    """A CSV of two tickers of different lengths, rows interleaved by date as an
    export sorted by date has them; and a CSV of each ticker alone."""
    start = datetime.date(2024, 1, 1)
    parts = []
    for ticker, n, seed in (("AAA", 150, 5), ("BBB", 120, 6)):
        bars = oracle.ohlcv(n, seed=seed)
        parts.append(pl.DataFrame({"Symbol": [ticker] * n,
                                   "Date": [start + datetime.timedelta(days=i) for i in range(n)],
                                   **{k.capitalize(): v for k, v in bars.items()}}))
    both = pl.concat(parts).sort("Date", maintain_order=True)
    paths = {"both": tmp_path / "both.csv"}
    both.write_csv(paths["both"])
    for part in parts:
        ticker = part["Symbol"][0]
        paths[ticker] = tmp_path / f"{ticker}.csv"
        part.write_csv(paths[ticker])
    return paths


def test_demo_computes_each_ticker_over_its_own_rows(tmp_path):
    demo = load_demo()
    paths = two_tickers(tmp_path)
    both = demo.compute(demo.load_bars(str(paths["both"])))
    for ticker in ("AAA", "BBB"):
        alone = demo.compute(demo.load_bars(str(paths[ticker])))
        assert_frame_equal(both.filter(pl.col("symbol") == ticker), alone, check_exact=True)
    # Without the ticker column the same rows give other values: the per-ticker split is what matters.
    mixed = demo.compute(demo.load_bars(str(paths["both"])).rename({"symbol": "name"}))
    assert not mixed.filter(pl.col("name") == "AAA").drop("name").equals(
        both.filter(pl.col("symbol") == "AAA").drop("symbol"))

    r = run_demo(str(paths["both"]))
    assert r.returncode == 0, r.stderr
    assert "=== symbol AAA: 150 bars" in r.stdout and "=== symbol BBB: 120 bars" in r.stdout
    assert "date 2024-05-29" in r.stdout  # AAA's newest bar labels its column
