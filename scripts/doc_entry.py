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


# The variance and deviation rows of both tables (var, stddev, ta_var, ta_stddev): one core.
SQUARES_OVERFLOW = (
    "A finite value whose square overflows (|x| above about 1.34e154) makes the variance NaN while the window holds "
    "it (infinite where the window's mean stays below that size), and a number again once it has left. Finite "
    "squares that add up past the largest double (two values above about 9.48e153 in one window) make it infinite "
    "while the window holds them (each such row adds the window up again), and a number again once they have left."
)


def running_sums(lead: str, scale: str, effect: str, they: str = "they") -> str:
    """The note of running sums that are added up again from the window when their rounding may have grown past
    2^-29 of the scale they are used on (core/src/utils/running_sum.hpp)."""
    return (f"{lead}, added up again from the window (oldest first) when the rounding {they} may carry passes 2^-29 "
            f"of {scale}, beyond what adding up the window leaves itself: {effect}")


RUNNING_SUMS = running_sums(
    "The sum and the sum of squares are running sums",
    "the sum of squares, or for the sum 2^-29 of the root of the window's length times the sum of squares",
    "a variance is within about 3 x 2^-29 of its window's mean square, and a value whose square dwarfs the rest of "
    "its window (one 1e10 among prices near 10) leaves nothing behind when it leaves (it once gave 0 on every later "
    "row). Ordinary data keeps the running sums for a long time: a first re-add came after 76,304 rows of normal "
    "returns in a window of 5 (where their sum of squares fell a hundredfold below its usual level) and after "
    "402,449 rows of a walk of 1% steps (its level forty times below its peak), none in a million rows of the "
    "benchmarks' walk.")


def variance_cost(period: str) -> str:
    return (f"O(1) per row (amortised); a row whose sums are added up again from the window (see the notes) costs "
            f"O(`{period}`); memory O(`{period}`)")
