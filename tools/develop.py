"""Installs the source tree into the environment of the interpreter that runs
it, in development mode, as pip's editable installs are: its modules are
the tree's own, what make builds in place included, and each build is seen
at once.

    python tools/develop.py EGG_INFO EXTENSION...

EGG_INFO is the metadata that `setup.py egg_info` wrote for the tree (in a
folder of build/, so that nothing is left among the sources), and each
EXTENSION an extension module built in place (tellusyn, _tellusyn_array).
Into the environment's site-packages go a .pth file naming module/ (where
the package tellusyn_array is, and _tellusyn_field.py, the console
script's module), a symbolic link to each extension module and to each
private module kept in model/gen/ (the reader of coefficient files the
generators share, and the models' description), and the distribution's
metadata (tellusyn-VERSION.dist-info, which pip lists as an editable install
from the tree, and whose RECORD lets pip uninstall it, or replace it with
`pip install .`); into its
scripts' folder, the console scripts of the metadata's entry points
(tellusyn-field).  Whatever an earlier run installed is removed first, by
its RECORD.  Runs on Python 2.7 and 3.
"""
from __future__ import print_function, unicode_literals

import io
import json
import os
import re
import shutil
import sys
import sysconfig

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "tellusyn"
# What the metadata's INSTALLER says, by which a later run knows its own.
INSTALLER = "make (tools/develop.py)"
# The private modules of tellusyn_array kept in model/gen/ (setup.py's
# MODEL_MODULES).
MODEL_MODULES = ("_tellusyn_files", "_tellusyn_models")

SCRIPT = """#!%(python)s
# %(name)s, of the source tree %(root)s (tools/develop.py).
import sys

from %(module)s import %(function)s

if __name__ == "__main__":
    sys.exit(%(function)s())
"""


def read(path):
    with io.open(path, encoding="utf-8") as stream:
        return stream.read()


def write(path, text):
    with io.open(path, "w", encoding="utf-8") as stream:
        stream.write(text)


def requirements(egg_info):
    """The distribution's unconditional requirements, as requires.txt lists
    them before its first [extra] section."""
    path = os.path.join(egg_info, "requires.txt")
    lines = read(path).splitlines() if os.path.exists(path) else []
    found = []
    for line in lines:
        if line.startswith("["):
            break
        if line.strip():
            found.append(line.strip())
    return found


def metadata(egg_info):
    """The METADATA of a dist-info: the egg-info's PKG-INFO, with its
    requirements among the headers as Requires-Dist where the setuptools
    that wrote it left them out (as setuptools 44, Python 2.7's, does)."""
    text = read(os.path.join(egg_info, "PKG-INFO"))
    headers, blank, body = text.partition("\n\n")
    if re.search(r"^Requires-Dist: ", headers, re.M):
        return text
    lines = [headers] + ["Requires-Dist: %s" % r for r in requirements(egg_info)]
    return "\n".join(lines) + "\n" + blank[1:] + body


def version_of(egg_info):
    return re.search(r"^Version: (.*)$", read(os.path.join(egg_info, "PKG-INFO")), re.M).group(1)


def console_scripts(egg_info):
    """[(name, module, function)] of the entry points' console_scripts."""
    path = os.path.join(egg_info, "entry_points.txt")
    scripts, section = [], None
    for line in (read(path).splitlines() if os.path.exists(path) else []):
        line = line.strip()
        if line.startswith("["):
            section = line.strip("[]")
        elif line and section == "console_scripts":
            name, target = [part.strip() for part in line.split("=", 1)]
            module, function = [part.strip() for part in target.split(":", 1)]
            scripts.append((name, module, function))
    return scripts


def earlier(site):
    """The dist-info folders of this distribution in site."""
    pattern = re.compile(r"^%s-[^-]+\.dist-info$" % NAME)
    return [os.path.join(site, n) for n in sorted(os.listdir(site)) if pattern.match(n)]


def uninstall(site, dist_info):
    """Removes what the dist-info's RECORD lists, and the dist-info."""
    installer = os.path.join(dist_info, "INSTALLER")
    if not os.path.exists(installer) or read(installer).strip() != INSTALLER:
        sys.exit("tools/develop.py: %s was installed by another tool (pip?), not by make; "
                 "uninstall it first: %s -m pip uninstall %s" % (dist_info, sys.executable, NAME))
    for line in read(os.path.join(dist_info, "RECORD")).splitlines():
        path = os.path.normpath(os.path.join(site, line.rsplit(",", 2)[0]))
        if os.path.lexists(path) and not os.path.isdir(path):
            os.remove(path)
    shutil.rmtree(dist_info)


def main(argv):
    if len(argv) < 2:
        sys.exit("usage: python tools/develop.py EGG_INFO EXTENSION...")
    egg_info, extensions = argv[0], [os.path.abspath(e) for e in argv[1:]]
    paths = sysconfig.get_paths()
    site, scripts = paths["purelib"], paths["scripts"]
    for dist_info in earlier(site):
        uninstall(site, dist_info)
    version = version_of(egg_info)
    dist_info = os.path.join(site, "%s-%s.dist-info" % (NAME, version))
    os.makedirs(dist_info)
    installed = []

    def record(path):
        installed.append(os.path.relpath(path, site))

    pth = os.path.join(site, NAME + ".pth")
    write(pth, os.path.join(ROOT, "module") + "\n")
    record(pth)
    for extension in extensions + [os.path.join(ROOT, "model", "gen", name + ".py")
                                   for name in MODEL_MODULES]:
        link = os.path.join(site, os.path.basename(extension))
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(extension, link)
        record(link)
    for name, module, function in console_scripts(egg_info):
        script = os.path.join(scripts, name)
        write(script, SCRIPT % dict(python=sys.executable, name=name, root=ROOT, module=module,
                                    function=function))
        os.chmod(script, 0o755)
        record(script)
    files = {
        "METADATA": metadata(egg_info),
        "INSTALLER": INSTALLER + "\n",
        "entry_points.txt": read(os.path.join(egg_info, "entry_points.txt")),
        # PEP 610: an editable install of the tree.
        "direct_url.json": json.dumps({"url": "file://" + ROOT, "dir_info": {"editable": True}}) + "\n",
    }
    for name in sorted(files):
        write(os.path.join(dist_info, name), files[name])
        record(os.path.join(dist_info, name))
    record(os.path.join(dist_info, "RECORD"))
    write(os.path.join(dist_info, "RECORD"), "".join("%s,,\n" % path for path in installed))
    print("%s %s in development mode in %s: %s" % (NAME, version, sys.prefix, ", ".join(
        os.path.basename(p) for p in installed if not p.startswith(os.path.basename(dist_info)))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
