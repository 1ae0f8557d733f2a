"""README.md's table of the custom plug-ins is the one their rows give."""
from __future__ import annotations

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def test_custom_table_matches_the_rows():
    run = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "custom_table.py"), "--check"],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
