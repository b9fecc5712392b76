"""Writes the documentation's marked code blocks to files, so that the
examples make distcheck compiles and runs are the very text a reader copies.

    python tools/readme_blocks.py FOLDER FILE [FILE ...]

FILE: README.md and the pages of docs/.  A block is marked by an HTML
comment line `<!-- file: NAME -->` (invisible in the rendered page) right
before its opening fence; its text is written to FOLDER/NAME.  Fails, naming
the file and the line, where a mark has no block after it or a name is
marked twice (in one file or in two), and fails if the files mark no block.
"""
import io
import os
import re
import sys

MARK = re.compile(r"^<!-- file: (\S+) -->$")
FENCE = "```"


def blocks(lines, path):
    """(name, text, line number of the mark) of each marked block of the
    lines of the file at path (named in the errors), in order."""
    found = []
    for i, line in enumerate(lines):
        match = MARK.match(line.rstrip("\n"))
        if match is None:
            continue
        if i + 1 == len(lines) or not lines[i + 1].startswith(FENCE):
            sys.exit("readme_blocks.py: %s:%d: no code block after the mark" % (path, i + 1))
        end = next((j for j in range(i + 2, len(lines)) if lines[j].rstrip("\n") == FENCE), None)
        if end is None:
            sys.exit("readme_blocks.py: %s:%d: the code block is not closed" % (path, i + 1))
        found.append((match.group(1), "".join(lines[i + 2:end]), i + 1))
    return found


def documented(paths):
    """{name: text} of the marked blocks of the files at paths, every name
    marked once across them all."""
    texts, where = {}, {}
    for path in paths:
        with io.open(path, encoding="utf-8") as text:
            for name, body, line in blocks(text.readlines(), path):
                if name in where:
                    sys.exit("readme_blocks.py: %s:%d: block %s is marked already, at %s:%d"
                             % ((path, line, name) + where[name]))
                texts[name], where[name] = body, (path, line)
    if not texts:
        sys.exit("readme_blocks.py: no marked block in %s" % ", ".join(paths))
    return texts


def main(folder, *paths):
    texts = documented(paths)
    if not os.path.isdir(folder):
        os.makedirs(folder)
    for name in sorted(texts):
        with io.open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            out.write(texts[name])
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: python tools/readme_blocks.py FOLDER FILE [FILE ...]")
    sys.exit(main(*sys.argv[1:]))
