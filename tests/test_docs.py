"""The documentation's links: README.md links by absolute addresses only
(it is the index's description), and every link of it and of docs/*.md
into this repository names a file of the tree, and an anchor a heading of
that page; and its Python examples print what it shows."""
import io
import os
import re

import pytest

import native
from shared import documentation, documented_example

REPOSITORY = "https://github.com/tellusyn/tellusyn/blob/main/"
RAW = "https://raw.githubusercontent.com/tellusyn/tellusyn/main/"
LINK = re.compile(r"\]\(([^()\s]+)\)")
FENCE = "```"
PAGES = documentation()
# The maps the demo draws: the repository holds them, the source
# distribution does not (MANIFEST.in), and its images are not checked there.
MAPS_HERE = any(name.endswith(".png") for name in os.listdir(os.path.join(native.ROOT, "docs")))


def prose(path):
    """The lines of the page at path outside its code blocks."""
    with io.open(path, encoding="utf-8") as text:
        lines = text.read().split("\n")
    outside, fenced = [], False
    for line in lines:
        if line.startswith(FENCE):
            fenced = not fenced
        elif not fenced:
            outside.append(line)
    return outside


def anchor(heading):
    """The anchor GitHub gives a heading's text."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower(), flags=re.UNICODE)
    return text.replace(" ", "-")


def anchors(path):
    """The anchors of the headings of the page at path."""
    found = set()
    for line in prose(path):
        match = re.match(r"#+ (.*)$", line)
        if match:
            name = anchor(match.group(1))
            number = 0
            while (name if number == 0 else "%s-%d" % (name, number)) in found:
                number += 1
            found.add(name if number == 0 else "%s-%d" % (name, number))
    return found


def links(path):
    return [target for line in prose(path) for target in LINK.findall(line)]


def local_target(page, target):
    """(the file of the tree a link of page names, its anchor or None), or
    None for a link elsewhere or to a map the tree does not hold."""
    address, _, name = target.partition("#")
    if address.startswith(REPOSITORY):
        place = os.path.join(native.ROOT, *address[len(REPOSITORY):].split("/"))
    elif address.startswith(RAW):
        if not MAPS_HERE:
            return None
        place = os.path.join(native.ROOT, *address[len(RAW):].split("/"))
    elif re.match(r"[a-z]+:", address):
        return None
    elif address:
        place = os.path.join(os.path.dirname(page), *address.split("/"))
    else:
        place = page
    return os.path.normpath(place), name or None


@pytest.mark.parametrize("page", PAGES, ids=lambda page: os.path.relpath(page, native.ROOT))
def test_links_name_files_and_headings(page):
    broken = []
    for target in links(page):
        local = local_target(page, target)
        if local is None:
            continue
        place, name = local
        if not os.path.isfile(place):
            broken.append((target, "no such file"))
        elif name is not None and not (place.endswith(".md") and name in anchors(place)):
            broken.append((target, "no such heading"))
    assert broken == []


def test_the_readme_links_by_absolute_addresses():
    readme = [page for page in PAGES if os.path.basename(page) == "README.md"][0]
    assert [target for target in links(readme) if not target.startswith("https://")] == []


ANCHORS = [
    ("The call", "the-call"),
    ("Writing into `out=`", "writing-into-out"),
    ("C and C++", "c-and-c"),
    ("The World Magnetic Models' formulation", "the-world-magnetic-models-formulation"),
    ("The drop-in: `tellusyn.igrf12syn`", "the-drop-in-tellusynigrf12syn"),
]


@pytest.mark.parametrize("heading, name", ANCHORS)
def test_anchors_as_github_makes_them(heading, name):
    assert anchor(heading) == name


# The examples whose output the documentation shows, run by a fresh
# interpreter (elements and elements-xarray are run by their modules'
# tests; the command-line tool's by test_cli.py; the C examples by make
# distcheck): README.md's field today and drop-in call, and drop-in.md's
# silenced call.
EXAMPLES = ["field-today", "drop-in", "quiet"]


@pytest.mark.parametrize("name", EXAMPLES)
def test_the_examples_print_what_the_documentation_shows(tmpdir, name):
    status, out, err, printed = documented_example(tmpdir, name)
    assert (status, out, err) == (0, printed, "")
