# Shared pytest set-up: the helpers in tests/ are importable from every test folder.
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "tests"))

import oracle  # noqa: E402


@pytest.fixture
def walk():
    """A 5,000-row random walk far from 0 without flat stretches."""
    return oracle.random_walk(5000, seed=7)


@pytest.fixture
def bars():
    """5,000 OHLCV bars with prices far from 0."""
    return oracle.ohlcv(5000, seed=11)
