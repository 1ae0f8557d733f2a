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


def variance_cost(period: str) -> str:
    return (f"O(1) per row (amortised); a row whose sums are added up again from the window (see the notes) costs "
            f"O(`{period}`); memory O(`{period}`)")
