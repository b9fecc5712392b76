"""Writes a hash-pinned requirements file for one interpreter.

    python requirements/lock.py PYTHON OUTPUT "HEADER" [--no-binary=NAME...] REQUIREMENT...

PYTHON downloads the requirements (each name==version) with everything they
need, as binary wheels for this platform, except for the packages named
with --no-binary (those that publish no wheel for it), which come as source
distributions; OUTPUT then pins every file downloaded, by name, version and
sha256, sorted by name.  The Makefile installs such files with
--require-hashes --no-deps, so nothing it did not name gets in.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

# A wheel (name-version-tags.whl) or a source distribution (name-version.tar.gz).
DOWNLOADED = re.compile(r"([^-]+)-([^-]+)-.*\.whl$|(.+)-([^-]+)\.tar\.gz$")


def pins(python, options, requirements):
    folder = tempfile.mkdtemp(prefix="lock.")
    try:
        subprocess.check_call([python, "-m", "pip", "download", "-q", "--disable-pip-version-check",
                               "--no-cache-dir", "--only-binary", ":all:"] + options
                              + ["-d", folder] + requirements)
        lines = []
        for name in sorted(os.listdir(folder), key=str.lower):
            match = DOWNLOADED.match(name)
            if match is None:
                sys.exit("lock.py: neither a wheel nor a source distribution: %s" % name)
            package, version = match.group(1, 2) if match.group(1) else match.group(3, 4)
            with open(os.path.join(folder, name), "rb") as download:
                digest = hashlib.sha256(download.read()).hexdigest()
            lines.append("%s==%s --hash=sha256:%s" % (package, version, digest))
        return lines
    finally:
        shutil.rmtree(folder)


def main(argv):
    python, output, header = argv[1:4]
    options = [a for a in argv[4:] if a.startswith("--no-binary=")]
    requirements = [a for a in argv[4:] if a not in options]
    lines = ["# " + line for line in header.splitlines()] + pins(python, options, requirements)
    with open(output, "w") as out:
        out.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
