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
    "squares that add up past the largest double (two values above about 9.48e153 in one window) make the running "
    "sum of squares infinite: every later variance is infinite, until an infinite value or one whose square overflows "
    "leaves a window."
)
