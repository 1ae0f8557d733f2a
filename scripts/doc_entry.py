"""The entry of the documents' prose tables (scripts/plugin_docs_*.py), in a module of
its own so that a table imports nothing but it, and the words both tables share."""
from __future__ import annotations

from dataclasses import dataclass, field


@dataclass(frozen=True)
class Doc:
    meaning: str = ""  # one paragraph: what the item computes
    keywords: dict = field(default_factory=dict)  # keyword or argument -> its range and meaning
    fields: dict = field(default_factory=dict)  # result field -> its meaning and sign convention
    cost: str = ""  # per row and in the window, e.g. "O(1) per row", "O(window) per row"
    notes: tuple = ()  # behaviours that depart from TA-Lib or from a plain reading
    warm_up: str = ""  # what the warm-up rows hold, where "rows hold 0" is not true of every field


# Where a variance's sums leave the normal range (var, stddev, bbands' bands, ta_var, ta_stddev): the squares of
# deviations below 2^-511 are subnormal, and those below about 2^-537 round to 0.
VARIANCE_FLOOR = (
    "Below 1e-312 the squares of the deviations leave the normal range and the variance loses digits: within 1e-7 "
    "relative of the exact one down to 1e-316 and within 10% down to 1e-322 (a walk of 1% steps keeps within 1e-9 "
    "from a level of about 1e-153 up; measurements: docs/robustness.md); deviations below about 1e-162 square to 0, "
    "and so does their variance: a walk times 1e-200 gives 0 on every row at every period, as TA-Lib's VAR does."
)


def variance_cost(period: str) -> str:
    return (f"O(1) per row (amortised); a row whose sums are added up again from the window (see the notes) costs "
            f"O(`{period}`); memory O(`{period}`)")
