"""Writes a hash-pinned requirements file for one interpreter.

    python requirements/lock.py PYTHON OUTPUT "HEADER" REQUIREMENT...

PYTHON downloads the requirements (each name==version) with everything they
need, as binary wheels for this platform; OUTPUT then pins every file
downloaded, by name, version and sha256, sorted by name.  The Makefile
installs such files with --require-hashes --no-deps, so nothing it did not
name gets in.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile


def pins(python, requirements):
    folder = tempfile.mkdtemp(prefix="lock.")
    try:
        subprocess.check_call([python, "-m", "pip", "download", "-q", "--disable-pip-version-check",
                               "--no-cache-dir", "--only-binary", ":all:", "-d", folder]
                              + requirements)
        lines = []
        for name in sorted(os.listdir(folder), key=str.lower):
            match = re.match(r"([^-]+)-([^-]+)-.*\.whl$", name)
            if match is None:
                sys.exit("lock.py: not a wheel: %s" % name)
            with open(os.path.join(folder, name), "rb") as wheel:
                digest = hashlib.sha256(wheel.read()).hexdigest()
            lines.append("%s==%s --hash=sha256:%s" % (match.group(1), match.group(2), digest))
        return lines
    finally:
        shutil.rmtree(folder)


def main(argv):
    python, output, header = argv[1:4]
    lines = ["# " + line for line in header.splitlines()] + pins(python, argv[4:])
    with open(output, "w") as out:
        out.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
