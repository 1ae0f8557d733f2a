"""Windows longer than the data: the filters whose weights span a window (ALMA, the
Hann, Hamming and triangle filters and the two built on Hann) and the auto-tuning
filter's history, with a window of 2^28, on an empty and on a ten-row series, through
the plug-ins in Polars and through the binding's functions.

A table for the whole window would take 2 GiB (a history of 2 x window values 4 GiB):
each case runs in a child process whose address space is limited to what it holds
after start-up plus 1 GiB, so building one fails the case, and the child reports each
result for the parent to check."""
from __future__ import annotations

import json
import math
import os
import subprocess
import sys

import pytest

BIG = 2**28
TEN = [100.0, 101.5, 99.25, 102.0, 103.5, 101.0, 104.25, 105.0, 103.75, 106.0]

# name, call (of the series), what the ten rows give (None: any ten finite values)
CASES = [
    ("alma plug-in", f"plug('alma', {{'period': {BIG}, 'offset': 0.85, 'sigma': 6.0}})", None),
    ("autotune_filter plug-in", f"plug('autotune_filter', {{'window': {BIG}, 'bandwidth': 0.3}})", [0.0] * 10),
    ("alma", f"lambda v: tp.alma({BIG}, 0.85, 6.0, v)", None),
    # Until the window is full each filter passes its input through.
    ("hann", f"lambda v: tp.hann({BIG}, v)", TEN),
    ("hamming", f"lambda v: tp.hamming({BIG}, 10.0, v)", TEN),
    ("trianglefilter", f"lambda v: tp.trianglefilter({BIG}, v)", TEN),
    ("madh", f"lambda v: tp.madh({BIG - 2}, 4, v)", [0.0] * 10),
    ("undersampleddoublema", f"lambda v: [(r.fast, r.slow) for r in tp.undersampleddoublema({BIG}, {BIG}, 1, v)]",
     [(x, x) for x in TEN]),
]

CHILD = r"""
import json, resource, sys
import polars as pl
import tessaline_python as tp
sys.path.insert(0, sys.argv[1])
from plugin_host import plugin

def plug(name, kwargs):
    def run(values):
        frame = pl.DataFrame({"x": pl.Series(values, dtype=pl.Float64)})
        return frame.select(plugin(name, "x", kwargs=kwargs)).to_series().to_list()
    return run

calls = {name: eval(code) for name, code in json.loads(sys.argv[2])}
plug("sma", {"period": 3})([1.0, 2.0, 3.0])  # everything loaded before the limit
tp.hann(3, [1.0, 2.0, 3.0])
size = next(int(line.split()[1]) * 1024 for line in open("/proc/self/status") if line.startswith("VmSize:"))
limit = size + (1 << 30)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
ten = json.loads(sys.argv[3])
for name, call in calls.items():
    try:
        result = {"empty": call([]), "ten": call(ten)}
    except BaseException as e:
        result = {"error": f"{type(e).__name__}: {e}"}
    print(json.dumps({"name": name, **result}), flush=True)
"""


@pytest.fixture(scope="module")
def results():
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer's shadow memory needs the address space")
    here = os.path.dirname(os.path.abspath(__file__))
    proc = subprocess.run(
        [sys.executable, "-c", CHILD, here, json.dumps([(n, c) for n, c, _ in CASES]), json.dumps(TEN)],
        capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=600)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return {r["name"]: r for r in map(json.loads, proc.stdout.splitlines())}


@pytest.mark.parametrize("name, want", [(n, w) for n, _, w in CASES], ids=[n for n, _, _ in CASES])
def test_a_window_of_two_to_the_28_on_a_short_series_allocates_nothing_for_it(results, name, want):
    r = results[name]
    assert "error" not in r, r["error"]
    assert r["empty"] == []
    got = [tuple(v) if isinstance(v, list) else v for v in r["ten"]]
    if want is None:
        assert len(got) == 10 and all(math.isfinite(v) for v in got)
    else:
        assert got == want
