"""The registry of the built-in models, model/tables/registry.h: it is what
model/gen/gen_registry.py makes of the published files, which it refuses
unless they are the pinned ones; the model exports it as
_tellusyn_array.registry, each entry what load_model makes of the model's
file; data/README.md lists the same files and sha256s; and the kernels
accept the dates the description gives them, no others."""
import os
import re
import shutil
import sys

import numpy
import pytest

import _tellusyn_array
import _tellusyn_models
from _tellusyn_files import read_coefficients
from native import DATA, GENERATORS, TABLES
from shared import completed, generator


def generate(*args):
    return completed([sys.executable, os.path.join(GENERATORS, "gen_registry.py")] + list(args))


def test_registry_is_what_the_script_makes():
    status, out, err = generate()
    assert (status, err) == (0, b"")
    with open(os.path.join(TABLES, "registry.h"), "rb") as committed:
        assert out == committed.read()


# The error models of data/uncertainties.txt, as the registry gives them
# (the WMM2025 Technical Report's one-sigma uncertainties).
UNCERTAINTIES = {
    "wmm2025": {"X": 137.0, "Y": 89.0, "Z": 141.0, "H": 133.0, "F": 138.0, "I": 0.20, "D": (0.26, 5417.0)},
    "wmmhr2025": {"X": 134.0, "Y": 85.0, "Z": 133.0, "H": 130.0, "F": 133.0, "I": 0.19,
                  "D": (0.25, 5199.0)},
}


def test_each_entry_describes_its_file_as_load_model_does():
    assert sorted(_tellusyn_array.registry) == ["igrf12", "igrf13", "igrf14", "wmm2025", "wmmhr2025"]
    builtins = generator("builtin_models").BUILTINS
    for name, entry in _tellusyn_array.registry.items():
        c = read_coefficients(os.path.join(DATA, entry["file"]))
        expected = dict(_tellusyn_models.description(c), file=entry["file"], sha256=c.sha256,
                        sha256s=builtins[name].sha256s, uncertainty=UNCERTAINTIES.get(name))
        assert entry == expected, name
        assert [type(entry[key]) for key in sorted(entry)] == [type(expected[key]) for key in sorted(entry)]


def test_readme_lists_the_registry_files():
    with open(os.path.join(DATA, "README.md")) as readme:
        listed = re.findall(r"^\| `([^`]+)` \|.*\| `([0-9a-f]{64})` \|$", readme.read(), re.M)
    assert sorted(listed) == sorted((entry["file"], entry["sha256"])
                                    for entry in _tellusyn_array.registry.values())


def each_refused(folder, path, changes, mode, prefix):
    """The script run on the data folder with path changed to each text
    of changes (None: removed) refuses it, with the message given, after
    prefix, and writes no registry."""
    for changed, message in changes:
        if changed is None:
            os.remove(path)
        else:
            with open(path, mode) as data:
                data.write(changed)
        status, out, err = generate(folder)
        assert (status, out) == (1, b"")
        assert err.startswith(prefix) and err.endswith(b": no registry written\n"), err
        assert message.encode() in err, err


def test_script_refuses_bad_uncertainties(tmpdir):
    folder = str(tmpdir.join("data"))
    shutil.copytree(DATA, folder)
    path = os.path.join(folder, "uncertainties.txt")
    with open(path) as data:
        text = data.read()
    changes = [
        (text.replace("0.20  0.26", "0.20", 1), "line 11: not a model's name and 8 positive numbers"),
        (text.replace("0.26", "-0.26", 1), "line 11: not a model's name and 8 positive numbers"),
        (text.replace("137", "1x7", 1), "line 11: not a model's name and 8 positive numbers"),
        (text + text.splitlines()[-1] + "\n", "line 13: not a model's name"),
        (text.replace("wmmhr2025", "wmm2030", 1), "uncertainties.txt: wmm2030 is no built-in model"),
        (None, "cannot be read"),
    ]
    each_refused(folder, path, changes, "w", b"gen_registry.py: ")


def test_script_refuses_files_not_pinned(tmpdir):
    folder = str(tmpdir.join("data"))
    shutil.copytree(DATA, folder)
    path = os.path.join(folder, "igrf13coeffs.txt")
    with open(path, "rb") as data:
        text = data.read()
    changes = [
        (text.replace(b"-29404.8", b"-29404.9", 1), "sha256 "),
        (text + b"# end\n", "line 200: text after the last row"),
        (None, "cannot be read"),
    ]
    each_refused(folder, path, changes, "wb", ("gen_registry.py: %s: " % path).encode())


def test_the_kernels_take_their_dates_from_the_description():
    igrf = read_coefficients(os.path.join(DATA, "igrf14coeffs.txt"))
    wmm = read_coefficients(os.path.join(DATA, "WMM2025.COF"))
    arrays = (wmm.g, wmm.h, wmm.gdot, wmm.hdot)
    made = [
        (_tellusyn_array.igrf_model("short", igrf.table, 2025.0, 1900.0, 2031.0, 2030.0),
         [1900.0, 2031.0], [1899.5, 2031.5]),
        (_tellusyn_array.wmm_model("short", 12, 12, 2025.0, *(arrays + (2025.0, 2026.0))),
         [2025.0, 2026.0], [2024.5, 2026.5]),
    ]
    for ufuncs, accepted, refused in made:
        x = ufuncs[0](numpy.array(accepted + refused), 0.0, 45.0, 10.0)[0]
        assert numpy.isfinite(x[:2]).all() and numpy.isnan(x[2:]).all()
    bad_igrf = [(1899.0, 2035.0, 2030.0), (1900.0, 2030.0, 2035.0), (1900.0, 2200.0, 2030.0),
                (1900.0, float("nan"), 2030.0)]
    for low, high, warn in bad_igrf:
        with pytest.raises(ValueError) as raised:
            _tellusyn_array.igrf_model("bad", igrf.table, 2025.0, low, high, warn)
        assert "igrf_model: the dates must be" in str(raised.value)
    for low, high in [(2026.0, 2025.5), (1900.0, 2030.0), (2025.0, float("nan"))]:
        with pytest.raises(ValueError) as raised:
            _tellusyn_array.wmm_model("bad", 12, 12, 2025.0, *(arrays + (low, high)))
        assert "the dates in order within a century of it" in str(raised.value)
