"""Every Python example a user reads runs: each ```python block of README.md and of
the "## Examples" section of docs/reference.md, in a namespace of its own, with the
built packages importable; and every ```python block of either page, wherever it
stands, is Python (it parses). A block fails its case with the block's place and
first line in the case's id.

No inline code span of the project's pages runs across a line break: a command
copied from the rendered page would get a space where the break was."""
from __future__ import annotations

import os
import re
import textwrap

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FENCE = re.compile(r"^(?P<indent>[ \t]*)```python[ \t]*$")


def section(text: str, heading: str) -> tuple[str, int]:
    """The section under `heading` (up to the next heading of its level) and the
    number of the line it starts on; ("", 0) when the page has none."""
    level = heading.split(" ")[0]
    m = re.search(rf"^{re.escape(heading)}[ \t]*$", text, re.M)
    if m is None:
        return "", 0
    end = re.search(rf"^{level} ", text[m.end():], re.M)
    body = text[m.start():m.end() + end.start()] if end else text[m.start():]
    return body, text.count("\n", 0, m.start())


def python_blocks(path: str, text: str, first_line: int = 0) -> list[tuple[str, str]]:
    """(id, source) of every ```python block, indented ones (in list items) included."""
    blocks = []
    lines = text.split("\n")
    k = 0
    while k < len(lines):
        m = FENCE.match(lines[k])
        k += 1
        if m is None:
            continue
        start, indent = k, m["indent"]
        while k < len(lines) and lines[k].rstrip() != indent + "```":
            k += 1
        assert k < len(lines), f"{path}:{start + first_line}: a ```python block that is never closed"
        source = textwrap.dedent("\n".join(lines[start:k]))
        head = next((s.strip() for s in source.split("\n") if s.strip()), "")
        blocks.append((f"{path}:{start + first_line}: {head}", source))
        k += 1
    return blocks


def examples() -> list[tuple[str, str]]:
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        out = python_blocks("README.md", f.read())
    with open(os.path.join(ROOT, "docs", "reference.md"), encoding="utf-8") as f:
        body, line = section(f.read(), "## Examples")
    return out + python_blocks("docs/reference.md", body, line)


EXAMPLES = examples()


def every_block() -> list[tuple[str, str]]:
    out = []
    for path in ("README.md", os.path.join("docs", "reference.md")):
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            out += python_blocks(path, f.read())
    return out


BLOCKS = every_block()


@pytest.mark.parametrize("source", [s for _, s in EXAMPLES], ids=[i for i, _ in EXAMPLES])
def test_example_runs(source):
    exec(compile(source, "<example>", "exec"), {"__name__": "__example__"})


@pytest.mark.parametrize("source", [s for _, s in BLOCKS], ids=[i for i, _ in BLOCKS])
def test_block_is_python(source):
    compile(source, "<block>", "exec", dont_inherit=True)


def test_the_readme_has_its_first_examples():
    """The collector finds the README's blocks (a first Polars and a first binding example)."""
    heads = [i for i, _ in EXAMPLES if i.startswith("README.md")]
    assert len(heads) >= 2, heads


def test_an_indented_block_is_found_and_a_failing_one_fails():
    text = "text\n\n- item\n\n  ```python\n  x = 1\n  assert x == 2\n  ```\n"
    [(ident, source)] = python_blocks("page.md", text)
    assert ident == "page.md:5: x = 1"
    with pytest.raises(AssertionError):
        test_example_runs(source)


# ---- inline code spans ------------------------------------------------------------------

PAGES = ["README.md", os.path.join("bench", "README.md")] + sorted(
    os.path.join("docs", n) for n in os.listdir(os.path.join(ROOT, "docs")) if n.endswith(".md"))


def broken_spans(text: str) -> list[tuple[int, str]]:
    """(line, content) of every inline code span outside fenced blocks that holds a line
    break. A span opens with a run of n backticks and closes at the next run of exactly n;
    a run with no such partner is literal text."""
    lines = text.split("\n")
    fenced = False
    for k, line in enumerate(lines):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            lines[k] = ""
        elif fenced:
            lines[k] = ""
    prose = "\n".join(lines)
    runs = [(m.start(), m.end()) for m in re.finditer(r"`+", prose)]
    out, i = [], 0
    while i < len(runs):
        start, end = runs[i]
        partner = next((j for j in range(i + 1, len(runs)) if runs[j][1] - runs[j][0] == end - start), None)
        if partner is None:
            i += 1
            continue
        body = prose[end:runs[partner][0]]
        if "\n" in body:
            out.append((prose.count("\n", 0, start) + 1, body))
        i = partner + 1
    return out


@pytest.mark.parametrize("page", PAGES)
def test_no_code_span_runs_across_a_line_break(page):
    with open(os.path.join(ROOT, page), encoding="utf-8") as f:
        assert broken_spans(f.read()) == [], page


def test_a_broken_span_is_found_and_a_double_backtick_span_read_whole():
    text = "run `make\nbench` or `` a `b` ``;\n```\n`not a span\n```\n`x` `y\nz`"
    assert broken_spans(text) == [(1, "make\nbench"), (6, "y\nz")]
