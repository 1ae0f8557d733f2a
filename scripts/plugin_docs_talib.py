"""What the reference says of the TA-Lib-compatible plug-ins (the families under plugins/src/talib), by plug-in name (a `Doc` of
scripts/reference_doc.py)."""
from __future__ import annotations

from reference_doc import Doc

DOCS: dict[str, Doc] = {}
