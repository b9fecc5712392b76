"""Writes the README's marked code blocks to files, so that the examples
make distcheck compiles and runs are the very text a reader copies.

    python tools/readme_blocks.py README.md FOLDER

A block is marked by an HTML comment line `<!-- file: NAME -->` (invisible
in the rendered page) right before its opening fence; its text is written
to FOLDER/NAME.  Fails if the README marks no block or one name twice.
"""
import io
import os
import re
import sys

MARK = re.compile(r"^<!-- file: (\S+) -->$")
FENCE = "```"


def blocks(lines):
    """(name, text) of each marked block, in order."""
    found = []
    for i, line in enumerate(lines):
        match = MARK.match(line.rstrip("\n"))
        if match is None:
            continue
        if not lines[i + 1].startswith(FENCE):
            sys.exit("readme_blocks.py: line %d: no code block after the mark" % (i + 1))
        end = next(j for j in range(i + 2, len(lines)) if lines[j].rstrip("\n") == FENCE)
        found.append((match.group(1), "".join(lines[i + 2:end])))
    return found


def main(readme, folder):
    with io.open(readme, encoding="utf-8") as text:
        found = blocks(text.readlines())
    names = [name for name, _ in found]
    if not names or len(set(names)) != len(names):
        sys.exit("readme_blocks.py: marked blocks %s: none, or a name given twice" % names)
    if not os.path.isdir(folder):
        os.makedirs(folder)
    for name, body in found:
        with io.open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            out.write(body)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
