"""The demo runs end to end, on its built-in sample and on a user's CSV file."""
import os
import subprocess
import sys

import polars as pl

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
