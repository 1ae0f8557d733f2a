"""What the reference says of the plug-ins outside the TA-Lib-compatible families (plugins/src/custom and the base plug-ins), by plug-in name (a `Doc` of
scripts/reference_doc.py)."""
from __future__ import annotations

from reference_doc import Doc

DOCS: dict[str, Doc] = {}
