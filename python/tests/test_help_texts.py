"""help() and the reference tell the truth about every binding function and object.

For each function and each object of the interface description: its help()
text and its entry in docs/reference.md name the arguments in declared order
and the result fields, and state the NaN rule and the warm-up that calling it
shows. The NaN rule is measured here by calling the item once on clean data
and once with one NaN in one float input, then classifying what came out.

Run as a script, it prints what it measures for every item (the table the
facts in tessaline_python/_docs.py are checked against)."""

import functools
import importlib.util
import inspect
import itertools
import math
import os
import re

import numpy as np
import pytest

import tessaline_python as tp
from tessaline_python import _docs, _interface, _wire

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REFERENCE = os.path.join(ROOT, "docs", "reference.md")

ITEMS = tp._items
FUNCTIONS = {i.name: i for i in ITEMS if i.kind == _interface.KIND_FUNCTION}
OBJECTS = {i.name: i for i in ITEMS if i.kind == _interface.KIND_OBJECT}
MEMBERS = {}
for _i in ITEMS:
    if _i.kind in (_interface.KIND_CONSTRUCTOR, _interface.KIND_METHOD):
        MEMBERS.setdefault(_i.owner, []).append(_i)

N = 400  # bars of clean data
AT = 300  # the bar that gets the NaN: past every warm-up of the values below


def data():
    """Clean bars: OHLCV of a random walk, percent log returns of its close, an
    anchor every 50 bars."""
    rng = np.random.default_rng(7)
    # Steps in plain Python floats: the same bits whatever NumPy's SIMD level.
    log_close = list(itertools.accumulate(rng.normal(0.0, 0.01, N).tolist()))
    close = np.array([100.0 * math.exp(v) for v in log_close])
    open_ = np.concatenate([[100.0], close[:-1]])
    high = np.maximum(open_, close) * (1 + np.abs(rng.normal(0.0, 0.004, N)))
    low = np.minimum(open_, close) * (1 - np.abs(rng.normal(0.0, 0.004, N)))
    volume = np.round(rng.uniform(1e3, 1e5, N))
    returns = 100.0 * np.diff(np.array([0.0] + log_close))
    return {"open": open_, "high": high, "low": low, "close": close, "volume": volume, "returns": returns,
            "fraction_returns": returns / 100.0,
            "anchor": np.arange(N) % 50 == 0}


BARS = data()
# The bar column that feeds a float input, by its name (others: the close).
COLUMN = {"open": "open", "high": "high", "highs": "high", "low": "low", "lows": "low", "volume": "volume",
          "observations": "returns", "observation": "returns", "net_profit": "returns", "anchor": "anchor"}
# Items whose inputs are returns, not prices: the column that feeds them.
RETURNS = {"BullBearHMM": "fraction_returns", "SystemEvaluator": "returns", "systemevaluator": "returns"}


def fitted_params():
    return tp.fit_gaussian_hmm(list(BARS["returns"]), 2, 50, False).params


# Argument values by name; per item where one name means something else there.
VALUES = {
    "period": 14, "length": 14, "fast": 12, "slow": 26, "signal": 9, "fastk": 5, "slowk": 3, "slowd": 3,
    "v_factor": 0.7, "acceleration": 0.02, "maximum": 0.2, "bandwidth": 0.3, "poles": 2, "hp_period": 48,
    "ss_period": 10, "gamma": 0.5, "order": 3, "pedestal": 10.0, "rms_period": 20, "short_length": 8,
    "dominant_cycle": 27, "fast_len": 10, "slow_len": 20, "samp_per": 5, "stoch_period": 20, "hp_len": 48,
    "norm_len": 10, "len": 20, "hp": 48, "ss": 10, "period_min": 10, "beta": 0.2, "cycle_period": 10,
    "fast_period": 23, "slow_period": 50, "num_lags": 20, "delta": 0.1, "fraction": 0.1, "window_len": 48,
    "fundamental": 20, "predict": 3, "min_length": 10, "max_length": 48, "lower_bound": 18, "upper_bound": 40,
    "bars_fwd": 2, "threshold": 9.0, "length1": 40, "length2": 10, "q": 0.35, "short_period": 8,
    "long_period": 23, "rsi_length": 10, "smooth_length": 8, "gain_limit": 50.0, "d": 0.4, "lp_period": 10,
    "highest_len": 4, "avg_len": 8, "band_edge": 20, "num_sds": 1.0, "str_length": 20, "num_strs": 1.0,
    "bins": 10, "hp_length": 30, "lp_length": 20, "rms_len": 100, "lower": 18, "upper": 40, "tenkan": 9,
    "kijun": 26, "senkou_b": 52, "ema_period": 20, "atr_period": 10, "multiplier": 2.0, "offset": 0.85,
    "sigma": 6.0, "mult_bb": 2.0, "mult_kc": 1.5, "n1": 10, "n2": 21, "n3": 4, "fastlimit": 0.5,
    "slowlimit": 0.05, "swing_strength": 2, "gain": 0.5, "noise": 0.1, "mode": 1, "lp_len": 10,
    "n_states": 2, "max_iter": 50, "fit_lambdas": False, "horizon": 3, "regime_id": 2,
    "s": 100.0, "k": 105.0, "r": 0.065, "t": 0.25, "is_call": True, "market_price": 3.0, "spot": 100.0,
    "strike": 105.0, "symbol": "NIFTY", "lot_size": 75, "n": 2,
}
ITEM_VALUES = {
    "fracdiff": {"threshold": 1e-4}, "FracDiff": {"threshold": 1e-4},
    "hurstexponent": {"length": 32}, "HurstExponent": {"length": 32},
    "ehlersautocorrelation": {"length": 48}, "EhlersAutocorrelation": {"length": 48},
    "marketstate": {"threshold": 9.0}, "hamming": {"pedestal": 10.0},
    **{n: {"sigma": 0.2} for n in ("bs_call_price", "bs_put_price", "bs_delta", "bs_gamma", "bs_theta", "bs_rho",
                                   "bs_vega")},
}
# The option chain the chain functions take.
CHAIN = {"strikes": [95.0, 100.0, 105.0, 110.0], "ce_ltp": [7.0, 4.0, 2.0, 1.0], "pe_ltp": [1.0, 2.5, 5.0, 9.0],
         "ce_oi": [100, 300, 500, 200], "pe_oi": [400, 350, 150, 50], "ce_gamma": [0.02, 0.04, 0.03, 0.01],
         "pe_gamma": [0.01, 0.03, 0.04, 0.02], "net_gex": [-3.0, -1.0, 2.0, 4.0],
         "current_state_probs": [0.5, 0.5]}


def value(item_name, arg, t):
    if isinstance(t, _wire.RecordType):
        return fitted_params()
    v = ITEM_VALUES.get(item_name, {}).get(arg, VALUES.get(arg))
    if v is not None:
        return v
    if arg in CHAIN:
        return list(CHAIN[arg])
    raise LookupError(f"{item_name}: no value for {arg}")


# ---- calling an item -------------------------------------------------------------------


def flat(v):
    """A result as a flat tuple of plain values (records and sequences opened)."""
    if isinstance(v, (list, tuple)):
        return tuple(x for e in v for x in flat(e))
    if isinstance(v, np.ndarray):
        return tuple(x for e in v.tolist() for x in flat(e))
    return (v,)


def same(a, b):
    return len(a) == len(b) and all(x == y or (isinstance(x, float) and isinstance(y, float) and x != x and y != y)
                                    for x, y in zip(a, b))


def same_rows(a, b):
    return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))


def near_rows(a, b):
    return len(a) == len(b) and all(
        len(x) == len(y) and all(u == v or (isinstance(u, float) and isinstance(v, float) and
                                            (math.isclose(u, v, rel_tol=1e-9, abs_tol=1e-9) or u != u and v != v))
                                 for u, v in zip(x, y))
        for x, y in zip(a, b))


def empty(row):
    """The result's empty value: NaN in every float, 0, false or absent otherwise."""
    return all((x != x) if isinstance(x, float) else not x for x in row)


def warming(row):
    """A warm-up row: NaN in every float (a row without floats: the empty value)."""
    floats = [x for x in row if isinstance(x, float)]
    return all(x != x for x in floats) if floats else empty(row)


def series_args(item):
    return [a for a, t in item.args if isinstance(t, _wire.Sequence) and a not in CHAIN]


def call_function(item, columns):
    """The function's rows over the given bar columns."""
    args = [list(columns[a]) if a in columns else value(item.name, a, t) for a, t in item.args]
    return [flat(row) for row in getattr(tp, item.name)(*args)]


def constructor(name):
    return next(m for m in MEMBERS[name] if m.kind == _interface.KIND_CONSTRUCTOR)


def step_methods(name):
    """The methods called per bar: `next`, else every method (adding, then reading)."""
    methods = [m for m in MEMBERS[name] if m.kind == _interface.KIND_METHOD]
    return [m for m in methods if m.name == "next"] or methods


def make(name):
    ctor = constructor(name)
    args = [value(name, a, t) for a, t in ctor.args]
    cls = getattr(tp, name)
    return cls(*args) if ctor.name == "new" else getattr(cls, ctor.name)(*args)


def object_inputs(name):
    return [a for m in step_methods(name) for a, _ in m.args]


def call_object(name, columns):
    obj = make(name)
    rows = []
    for i in range(len(next(iter(columns.values())))):
        out = ()
        for m in step_methods(name):
            r = getattr(obj, m.name)(*[columns[a][i].item() for a, _ in m.args])
            out += flat(r) if r is not None else ()
        rows.append(out)
    return rows


def runner(name):
    """(the float inputs fed bar by bar, the call over bar columns) of a series item, or None."""
    if name in OBJECTS:
        inputs = object_inputs(name)
        return inputs, lambda cols: call_object(name, cols)
    item = FUNCTIONS[name]
    inputs = series_args(item)
    if not inputs or any(isinstance(t, _wire.RecordType) for _, t in item.args):
        return None
    if repr(dict(item.args)[inputs[0]]) != "seq<f64>" or not isinstance(item.ret, _wire.Sequence):
        return None
    return inputs, lambda cols: call_function(item, cols)


def columns_for(name, inputs):
    return {a: BARS[COLUMN.get(a, RETURNS.get(name, "close"))] for a in inputs}


def has_nan(row):
    return any(isinstance(x, float) and x != x for x in row)


class Evidence:
    """What one NaN at bar AT of one input did, against clean data (`clean`) and a
    call without that bar (`without`)."""

    def __init__(self, dirty, clean, without):
        assert same_rows(dirty[:AT], clean[:AT]), "a NaN changed results before its bar"
        self.stepped_over = same_rows(dirty[AT + 1:], without[AT:])
        self.empty = empty(dirty[AT])
        self.repeated = same(dirty[AT], dirty[AT - 1])
        self.nan_offsets = [j for j, r in enumerate(dirty[AT:]) if has_nan(r)]
        tail = len(dirty) - AT
        # Back to clean data's results: within rounding, as a running sum that took in
        # another value and later gave it up keeps the difference's rounding.
        self.clean_from = next((j for j in range(tail) if near_rows(dirty[AT + j:], clean[AT + j:])), None)

    def agrees(self, rule, args):
        if rule == _docs.SKIP:
            return self.stepped_over and self.empty
        if rule == _docs.REPEAT:
            return self.stepped_over and self.repeated and not self.empty
        if rule.startswith("window:"):
            k = _docs.warm_up(rule[len("window:"):], args)
            return (not self.stepped_over and self.nan_offsets != [] and max(self.nan_offsets) < k
                    and self.clean_from is not None and self.clean_from <= k)
        if rule == _docs.IGNORED:
            return self.nan_offsets == [] and self.clean_from is not None
        if rule == _docs.CARRIED:
            return self.nan_offsets == [] and self.clean_from is None and not self.stepped_over
        raise AssertionError(f"unknown rule {rule}")


def series_measure(name):
    """(warm-up on clean data, {float input: Evidence}) of a series item."""
    inputs, run = runner(name)
    cols = columns_for(name, inputs)
    clean = run(cols)
    without = run({a: np.delete(c, AT) for a, c in cols.items()})
    evidence = {}
    for a, c in cols.items():
        if c.dtype != bool:
            dirty = c.copy()
            dirty[AT] = math.nan
            evidence[a] = Evidence(run({**cols, a: dirty}), clean, without)
    return next((i for i, r in enumerate(clean) if not warming(r)), None), evidence


def whole_outcome(name):
    """{float input: outcome} of a function over whole vectors or scalars: one NaN
    (the second element of a vector) gives nan, some_nan, no_nan or raises."""
    item = FUNCTIONS[name]

    def args():
        return [list(BARS["returns"]) if a == "observations" else value(name, a, t) for a, t in item.args]

    out = {}
    for j, (a, t) in enumerate(item.args):
        if repr(t) not in ("f64", "seq<f64>"):
            continue
        x = args()
        if t is _wire.F64:
            x[j] = math.nan
        else:
            x[j][1] = math.nan
        try:
            floats = [v for v in flat(getattr(tp, name)(*x)) if isinstance(v, float)]
        except tp.TessalineError:
            out[a] = "raises"
            continue
        nans = sum(v != v for v in floats)
        out[a] = "nan" if floats and nans == len(floats) else "some_nan" if nans else "no_nan"
    return out


def item_args(name):
    """The item's argument values by name (an object's: its constructor's)."""
    item = FUNCTIONS.get(name) or constructor(name)
    return {a: value(name, a, t) for a, t in item.args if not isinstance(t, _wire.Sequence)}


def rule_for(name, arg):
    """The item's rule for one input, an item's own rule in the word its measurement gives."""
    rules = _docs.nan_rules(name)
    rule = rules.get(arg, rules.get(None))
    return _docs.NAN_MEASURED.get(rule, rule)


if __name__ == "__main__":
    for n in sorted(FUNCTIONS) + sorted(OBJECTS):
        if runner(n) is None:
            print(n, whole_outcome(n))
        else:
            warm, ev = series_measure(n)
            print(n, warm, {a: vars(e) for a, e in ev.items()})


# ---- the texts ---------------------------------------------------------------------------------


def reference_entries():
    """Each binding item's entry of docs/reference.md, by name."""
    with open(REFERENCE, encoding="utf-8") as f:
        text = f.read()
    parts = re.split(r"^#### `(\w+)`\n", text, flags=re.M)
    return {parts[i]: re.split(r"^#{1,3} ", parts[i + 1], flags=re.M)[0] for i in range(1, len(parts), 2)}


ENTRIES = reference_entries()
LISTED = re.compile(r"^(?:  |- )`?(\w+)`? \((.*?)\): ", re.M)


def listed(text, heading):
    """The names listed under every line that ends with the heading ("arguments, in
    order:", "Result fields:"), in order."""
    blocks = re.findall(r"^.*%s\n((?:.+\n?)*)" % re.escape(heading), text, re.M)
    return [m[1] for block in blocks for m in LISTED.finditer(block)]


def declared(name):
    """Argument names in call order and result field names, as the description declares them."""
    if name in FUNCTIONS:
        calls = [(name, FUNCTIONS[name].args, FUNCTIONS[name].ret)]
    else:
        calls = _docs.object_calls(name, MEMBERS[name])
    args = [a for _, aa, _ in calls for a, _ in aa]
    fields = [f for _, _, ret in calls for f, _ in (getattr(_docs.record_of(ret), "fields", None) or [])]
    return args, fields


def help_text(name):
    return getattr(tp, name).__doc__


NAMES = sorted(FUNCTIONS) + sorted(OBJECTS)


@pytest.mark.parametrize("name", NAMES)
def test_help_and_reference_list_the_declared_arguments_and_fields(name):
    args, fields = declared(name)
    for text in (help_text(name), ENTRIES[name]):
        assert listed(text, "arguments, in order:") == args
        assert listed(text, "Result fields:") == fields
    assert "propagate" not in help_text(name)
    for m in MEMBERS.get(name, []):
        if m.kind == _interface.KIND_METHOD:
            method = getattr(getattr(tp, name), m.name)
            assert listed(method.__doc__, "arguments, in order:") == [a for a, _ in m.args]


def calls_of(name):
    """(label, callable, declared arguments, bound) of a function, or of each constructor
    and method of an object (methods unbound: `self` comes first)."""
    if name in FUNCTIONS:
        return [(name, getattr(tp, name), FUNCTIONS[name].args, False)]
    cls = getattr(tp, name)
    return [(name if m.name == "new" else "%s.%s" % (name, m.name), cls if m.name == "new" else getattr(cls, m.name),
             m.args, m.kind == _interface.KIND_METHOD) for m in MEMBERS[name]]


def listed_under(text, label):
    """The argument names help() lists under "<label> arguments, in order:"."""
    return [m[1] for block in re.findall(r"^%s arguments, in order:\n((?:  .+\n?)*)" % re.escape(label), text, re.M)
            for m in LISTED.finditer(block)]


def bar_values(name, args):
    """Values of declared arguments: a short stretch of the bar columns for a series."""
    return [list(BARS[COLUMN.get(a, RETURNS.get(name, "close"))][:60])
            if isinstance(t, _wire.Sequence) and a not in CHAIN else value(name, a, t) for a, t in args]


@pytest.mark.parametrize("name", NAMES)
def test_signatures_name_the_arguments_help_lists_and_bind_them_by_keyword(name):
    for label, fn, args, method in calls_of(name):
        params = list(inspect.signature(fn).parameters.values())
        if method:
            assert params[0].name == "self" and params[0].kind == inspect.Parameter.POSITIONAL_ONLY
            params = params[1:]
        names = [a for a, _ in args]
        assert [p.name for p in params] == names, label
        assert all(p.kind == inspect.Parameter.POSITIONAL_OR_KEYWORD and p.default is inspect.Parameter.empty
                   for p in params), label
        shown = label.split(".")[-1] if method else label  # the label help() lists the arguments under
        for text in (fn.__doc__, help_text(name)):
            assert listed_under(text, shown) == names, label
    if name in FUNCTIONS:  # the signature's names are the keywords the call takes
        values = bar_values(name, FUNCTIONS[name].args)
        fn = getattr(tp, name)
        assert same(flat(fn(**dict(zip(inspect.signature(fn).parameters, values)))), flat(fn(*values)))


def test_the_readme_names_the_functions_that_take_a_scalar_after_a_series():
    """README.md says most functions take their scalars before the series and lists the
    ones that take one or more after a series or a record."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = " ".join(f.read().split())
    count, names = re.search(r"(\d+) take one or more of them after a series or a record: (.*?) \(for example",
                             text).groups()
    listed = re.findall(r"`(\w+)`", names)

    def bulk(t):
        return isinstance(t, (_wire.Sequence, _wire.RecordType))
    after = {n for n, f in FUNCTIONS.items()
             if any(bulk(a) and not bulk(b) for (_, a), (_, b) in itertools.combinations(f.args, 2))}
    assert (int(count), sorted(listed)) == (len(after), sorted(after))


@pytest.mark.parametrize("name", sorted(tp._registry.records))
def test_help_and_reference_give_every_record_field_its_meaning(name):
    rec = tp._registry.records[name]
    with open(REFERENCE, encoding="utf-8") as f:
        [line] = re.findall(r"^\| `%s` \|.*$" % name, f.read(), re.M)
    where, described = _docs.record_text(name, rec.fields, _docs.record_places(ITEMS))
    assert where in rec.cls.__doc__ and where.replace("|", "\\|") in line
    for f, t, meaning in described:
        assert meaning and getattr(rec.cls, f).__doc__ == meaning
        assert "  %s (%r): %s" % (f, t, meaning) in rec.cls.__doc__
        assert "`%s` (`%r`): %s" % (f, t, meaning.replace("|", "\\|")) in line
    assert [f for f, _, _ in described] == list(rec.cls._fields)


# Where each bar field of the market-structure records counts from, as its meaning states it.
BAR_FIELDS = {("SwingPointResult", "bar"): "from 0", ("FlipEventResult", "bar"): "from 0",
              ("FlagPatternResult", "pole_start_bar"): "from 0", ("FlagPatternResult", "pole_end_bar"): "from 0",
              ("FlagPatternResult", "flag_start_bar"): "from 0", ("FlagPatternResult", "flag_end_bar"): "from 1",
              ("MarketStructureStateResult", "bar_index"): "1 on the first bar"}


def test_bar_fields_count_as_their_meanings_say():
    """Over the bars, a scanner's swing points and flips name the bar (from 0) whose high
    or low is their price, bar_index counts the bars given, a flag ends on its breakout
    bar (index + 1) and its pole spans the bars (from 0) whose extremes give its length."""
    for (record, field), base in BAR_FIELDS.items():
        assert base in _docs.FIELDS[record][field], (record, field)
    high, low = list(BARS["high"]), list(BARS["low"])
    scanner, seen = tp.GeometricPatternScanner(2), set()
    for i, (h, l) in enumerate(zip(high, low)):
        out = scanner.next(h, l)
        state = out.market_structure
        assert state.bar_index == i + 1
        for point in (state.last_swing_high, state.last_swing_low, state.current_flip):
            if point is not None:
                assert point.price in (high[point.bar], low[point.bar]) and point.bar < i
                seen.add(type(point).__name__)
        if out.flag is not None:
            f = out.flag
            start, end = f.pole_start_bar, f.pole_end_bar
            top, bottom = (high[end], low[start]) if f.is_bull else (high[start], low[end])
            assert f.flag_end_bar == i + 1 and f.breakout_price == (h + l) * 0.5
            assert f.flag_start_bar == end + 1 and f.pole_length == abs(top - bottom)
            seen.add("FlagPatternResult")
    assert seen == {"SwingPointResult", "FlipEventResult", "FlagPatternResult"}


@pytest.mark.parametrize("name", NAMES)
def test_help_and_reference_state_the_measured_nan_rule_and_warm_up(name):
    rule = "NaN in an input: %s." % _docs.nan_text(name)
    assert rule in help_text(name) and rule in " ".join(ENTRIES[name].split("\n"))
    warm_expr = _docs.row(name)[1]
    if runner(name) is None:
        assert {a: rule_for(name, a) for a in whole_outcome(name)} == whole_outcome(name)
        return
    warm, evidence = series_measure(name)
    args = item_args(name)
    wrong = {a: vars(e) for a, e in evidence.items() if not e.agrees(rule_for(name, a), args)}
    assert wrong == {}
    if warm_expr is not None:
        assert warm == _docs.warm_up(warm_expr, args)
        text = "Warm-up: " + _docs.warm_up_text(name)
        assert text in help_text(name) and text in " ".join(ENTRIES[name].split("\n"))


def integer_args(name):
    item = FUNCTIONS.get(name) or constructor(name)
    return [a for a, t in item.args if repr(t) in ("u32", "u64")]


@pytest.mark.parametrize("name", [n for n in NAMES if _docs.row(n)[1] is not None and runner(n) is not None
                                  and integer_args(n)])
def test_the_warm_up_holds_at_small_integer_arguments(name, monkeypatch):
    """Each integer argument at 0 to 3, the others as above: the warm-up the text states, or
    every result empty where it says so. A call that fails is one a note states (checked above)."""
    inputs, run = runner(name)
    cols = columns_for(name, inputs)
    got, want = {}, {}
    for a in integer_args(name):
        for v in range(4):
            monkeypatch.setitem(ITEM_VALUES, name, {**ITEM_VALUES.get(name, {}), a: v})
            try:
                rows = run(cols)
            except tp.TessalineError:
                continue
            args = item_args(name)
            got[a, v] = next((i for i, r in enumerate(rows) if not warming(r)), len(rows))
            want[a, v] = N if _docs.all_empty(name, args) else _docs.warm_up(_docs.row(name)[1], args)
        monkeypatch.undo()
    assert got and got == want


def test_every_item_has_a_row():
    assert sorted(n for n in NAMES if _docs.row_name(n) not in _docs.ITEMS) == []
    assert sorted(set(_docs.ITEMS) - set(NAMES)) == []


# The examples in the regime tools' help: run in order in one namespace over closes
# with a missing one, then what each promises.
EXAMPLES = [
    ("fit_gaussian_hmm", "len(states) == m.n_observations == numpy.isfinite(r).sum() < len(r)"),
    ("BullBearHMM", "set(codes) == {1, 2}"),
    ("GaussianHmmFilterPy", "len(p) == len(r) and all(abs(sum(x) - 1.0) < 1e-9 for x in p)"),
]


@pytest.mark.parametrize("name, promise", EXAMPLES)
def test_the_regime_examples_work_on_returns(name, promise):
    close = BARS["close"].copy()
    close[AT] = math.nan
    space = {"numpy": np, "close": close, "dates": np.arange(N), "closes": list(BARS["close"]),
             "r": 100.0 * np.diff(np.log(BARS["close"])), **{n: getattr(tp, n) for n in tp.__all__}}
    for code in re.findall(r"`([^`]+)`", _docs.NOTES[name]):
        exec(code, space)
    assert eval(promise, space)


# ---- costs -------------------------------------------------------------------------------------

BENCH = os.path.join(ROOT, "bench", "binding_costs.py")


def sharing(row):
    """The functions and objects whose texts use a row."""
    return [n for n in NAMES if _docs.row_name(n) == row]


def cost_line(name):
    times = _docs.OBJECT_COST_TIMES if name in OBJECTS and _docs.row_name(name) != name else _docs.COST_TIMES
    return "Cost: %s. %s" % (_docs.COSTS[_docs.row_name(name)], times)


@pytest.mark.parametrize("name", NAMES)
def test_help_and_reference_state_the_same_cost(name):
    texts = (help_text(name), ENTRIES[name])
    if _docs.row_name(name) not in _docs.COSTS:
        assert ["Cost:" in t for t in texts] == [False, False]
    else:
        assert [cost_line(name) in t.split("\n") for t in texts] == [True, True]


def test_every_cost_names_the_arguments_of_each_item_it_covers():
    wrong = {}
    for row, text in _docs.COSTS.items():
        named = set(re.findall(r"`(\w+)`", text))
        covered = sharing(row)
        for n in covered:
            args, _ = declared(n)
            methods = {m.name for m in MEMBERS.get(n, []) if m.kind == _interface.KIND_METHOD}
            if not named or not named <= set(args) | methods:
                wrong[n] = sorted(named - set(args) - methods)
        if not covered:
            wrong[row] = "names no item"
    assert wrong == {}


def test_every_cost_is_measured_by_the_benchmark():
    """Each costed row has a case in bench/binding_costs.py (the cases start with the
    item's name), and every case is of a costed row: the figures can be measured again."""
    spec = importlib.util.spec_from_file_location("binding_costs", BENCH)
    bench = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(bench)
    cases = {name for _, name, *_ in bench.SERIES}
    cases |= {label.split()[0].split(".")[0] for label, _ in bench.model_cases(tp, True)}
    assert cases == set(_docs.COSTS)


@functools.lru_cache(maxsize=None)
def hmm_params(n):
    off = 0.1 / (n - 1)
    return tp.GaussianHmmParamsPy(n_states=n, delta=[1.0 / n] * n,
                                  gamma_flat=[0.9 if i == j else off for i in range(n) for j in range(n)],
                                  means=[0.0] * n, stds=[1.0] * n, lambdas=[])


OVER = 2**28 + 1
# The bounds the cost lines state, against the code: (row, a call one past the bound, what
# it fails with, the bound as the cost line words it).
BOUNDS = [
    ("alma", lambda: tp.alma(OVER, 0.85, 6.0, [1.0]), "capacity overflow", "at most 2^28"),
    ("hann", lambda: tp.hann(OVER, [1.0]), "capacity overflow", "at most 2^28"),
    ("hamming", lambda: tp.hamming(OVER, 10.0, [1.0]), "capacity overflow", "at most 2^28"),
    ("trianglefilter", lambda: tp.trianglefilter(OVER, [1.0]), "capacity overflow", "at most 2^28"),
    ("madh", lambda: tp.madh(8, 2 * (OVER - 8), [1.0]), "capacity overflow", "at most 2^28"),
    ("undersampleddoublema", lambda: tp.undersampleddoublema(10, OVER, 5, [1.0]), "capacity overflow",
     "at most 2^28"),
    ("griffithspredictor", lambda: tp.griffithspredictor(18, 40, 14, OVER, [1.0]), "capacity overflow",
     "`bars_fwd` at most 2^28"),
    # 4 coefficients x (2^25 + 1) periods: past 2^27 once the window of 4 fills.
    ("griffithsdominantcycle", lambda: tp.griffithsdominantcycle(18, 18 + 2**25, 4, [1.0] * 4),
     "capacity overflow", "`length` x P at most 2^27"),
    ("griffiths_dominant_cycle_features",
     lambda: tp.griffiths_dominant_cycle_features(18, 18 + 2**25, 4, [1.0] * 4), "capacity overflow",
     "`length` x P at most 2^27"),
    ("fit_gaussian_hmm", lambda: tp.fit_gaussian_hmm(list(BARS["returns"]), 65, 1, False),
     "n_states must be at most 64", "at most 64"),
    ("gaussian_hmm_forecast_state", lambda: tp.gaussian_hmm_forecast_state(hmm_params(2049), [1 / 2049] * 2049, 1),
     "n_states must be at most 2048", "at most 2,048"),
    ("gaussian_hmm_diagnostics", lambda: tp.gaussian_hmm_diagnostics(hmm_params(2049), [0.1, -0.2, 0.3]),
     "n_states must be at most 2048", "at most 2,048"),
]


@pytest.mark.parametrize("row, call, error, bound", BOUNDS, ids=[b[0] for b in BOUNDS])
def test_the_stated_bound_is_the_enforced_one(row, call, error, bound):
    assert bound in _docs.COSTS[row]
    with pytest.raises(tp.TessalineError, match=re.escape(error)):
        call()


# The failures the notes state, at their edge: (row, the note's words, a call past the edge,
# what it fails with, a call at the edge and what it gives).
NOTED_FAILURES = [
    ("griffithsspectrum", "lower_bound above upper_bound + 1 fails from the first bar",
     lambda: tp.griffithsspectrum(2, 0, 5, [1.0]), "capacity overflow",
     lambda: [tp.griffithsspectrum(1, 0, 5, [1.0]), tp.griffithsspectrum(0, 0, 0, [1.0])], [[[]], [[1.0]]]),
    ("cycletrendanalytics", "max_length not above min_length fails",
     lambda: tp.cycletrendanalytics([4.0, 2.0], 3, 3), "index out of bounds",
     lambda: [tuple(r) for r in tp.cycletrendanalytics([4.0, 2.0], 3, 4)], [(0.0, 0.0), (-1.0, -1.0)]),
]


@pytest.mark.parametrize("row, words, past, error, edge, gives", NOTED_FAILURES, ids=[n[0] for n in NOTED_FAILURES])
def test_the_noted_failure_is_the_enforced_one(row, words, past, error, edge, gives):
    assert words in _docs.NOTES[row]
    with pytest.raises(tp.TessalineError, match=re.escape(error)):
        past()
    assert edge() == gives


def test_the_stated_bounds_of_fracdiff_and_zerolag_show_in_the_results():
    """fracdiff keeps at most 10,001 weights however low the threshold (warm-up 10,000), and
    zerolag's gain_limit saturates at 2^31 - 1 (every larger one gives its results)."""
    assert "at most 10,001" in _docs.COSTS["fracdiff"]
    x = list(100.0 + np.cumsum(np.sin(np.arange(10_050.0))))
    for d in (0.1, 0.4):
        out = tp.fracdiff(d, 0.0, x)
        assert sum(v != v for v in out) == 10_000 and out[10_000] == out[10_000]
    assert "saturates at 2^31 - 1" in _docs.COSTS["zerolag"]
    close = list(BARS["close"])
    at_bound = [flat(r) for r in tp.zerolag(14, 2.0**31 - 1, close)]
    assert not same_rows([flat(r) for r in tp.zerolag(14, 50.0, close)], at_bound)  # the limit is in use
    for past in (2.0**40, 1e300):
        assert same_rows([flat(r) for r in tp.zerolag(14, past, close)], at_bound)
