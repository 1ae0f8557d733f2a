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


RUNNING_SUMS = (
    "The sum and the sum of squares are running sums about a value of the window (the one nearest its mean when they "
    "were last added up), added up again from the window (oldest first) when the rounding they may carry could pass "
    "4.7e-10 of the window's spread (its length times the variance), or once a value whose square about that origin "
    "is not finite has left: a variance stays within about 1e-9 relative of the exact one at any price level (steps "
    "of 50 near 1e8, a spread of 1e-6 of a level of 1e12), and a value whose square dwarfs the rest of its window "
    "(one 1e10 among prices near 10) leaves nothing behind when it leaves (it once gave 0 on every later row).")


def variance_cost(period: str) -> str:
    return (f"O(1) per row (amortised); a row whose sums are added up again from the window (see the notes) costs "
            f"O(`{period}`); memory O(`{period}`)")
