"""tellusyn_array's models: the built-in ones by name, and those load_model
reads from coefficient files.  A published IGRF file loaded gives, to the
bit, the built-in generation's results; a file with one more epoch than
IGRF-14 (a fixture built here from igrf14coeffs.txt, as an IGRF-15 would
be) gives the plain transcription's for its own table; the .COF files give
the built-in World Magnetic Models'.  Models describe themselves, pickle by
value and serve field like a name."""
import ctypes
import decimal
import os
import pickle
import random
import subprocess
import sys

import numpy
import pytest

import native
import tellusyn_array
from native import random_points, same_bits as same
from refusals import refused_as_nan
from shared import generator
from singles import nearest_single

pytestmark = pytest.mark.filterwarnings("ignore::tellusyn_array.ExtrapolationWarning")

GENERATOR = generator("gen_coefficients")   # model/gen/gen_coefficients.py
ROWS = GENERATOR.ROWS

FILES = {"igrf12": "igrf12coeffs.txt", "igrf13": "igrf13coeffs.txt", "igrf14": "igrf14coeffs.txt",
         "wmm2025": "WMM2025.COF", "wmmhr2025": "WMMHR2025.COF"}


def path_of(name):
    return os.path.join(native.DATA, FILES[name])


def fifteenth(path):
    """igrf14coeffs.txt with one epoch more: 2030.0, each coefficient its
    2025.0 value plus 5 years of the secular variation, which stays."""
    lines = []
    with open(os.path.join(native.DATA, "igrf14coeffs.txt")) as published:
        for line in published.read().splitlines():
            fields = line.split()
            if fields and fields[0] in ("g", "h"):
                value = decimal.Decimal(fields[-2]) + 5 * decimal.Decimal(fields[-1])
                fields[-1:-1] = ["%.2f" % value]
            elif fields and fields[0] == "c/s":
                fields[-1:-1] = ["IGRF"]
            elif fields and fields[0] == "g/h":
                fields[-1:] = ["2030.0", "2030-35"]
            else:
                lines.append(line.replace("14th Generation", "15th Generation"))
                continue
            lines.append(" ".join(fields))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def flat_table(path):
    """The file's blocks in the published order, each value rounded to
    single precision, as the IGRF transcription reads them."""
    rows = {}
    with open(path) as table:
        for line in table:
            fields = line.split()
            if fields and fields[0] in ("g", "h"):
                rows[(fields[0], int(fields[1]), int(fields[2]))] = fields[3:]
    columns = len(rows[ROWS[0]])
    values = []
    for column in range(columns):
        size = 120 if column < 19 else 195
        values += [nearest_single(decimal.Decimal(rows[key][column])) for key in ROWS[:size]]
    return (ctypes.c_double * len(values))(*values)


def transcribed(table, last, sv, geocentric, date, alt, colat, elong):
    function = ctypes.CDLL(native.TRANSCRIBED).igrf_transcribed
    function.restype = None
    rows = []
    for point in zip(date, alt, colat, elong):
        if not 1900.0 <= point[0] <= last + 10.0:
            rows.append((float("nan"),) * 4)
            continue
        ins = [ctypes.c_int32(1 if sv else 0), ctypes.c_double(point[0]),
               ctypes.c_int32(2 if geocentric else 1)] + [ctypes.c_double(v) for v in point[1:]]
        outs = [ctypes.c_double() for _ in range(4)]
        function(table, ctypes.c_double(last), *[ctypes.byref(c) for c in ins + outs])
        rows.append(tuple(c.value for c in outs))
    return refused_as_nan([numpy.array(column) for column in zip(*rows)], "igrf14", geocentric, alt, colat,
                          elong)


@pytest.mark.parametrize("name", sorted(FILES))
def test_a_loaded_file_is_its_built_in_model(name):
    loaded, built_in = tellusyn_array.load_model(path_of(name)), tellusyn_array.model(name)
    assert loaded.name == name and loaded.path == path_of(name)
    for attribute in ("kind", "degree", "sv_degree", "epochs", "dates", "warn_date", "heights", "ellipsoid",
                      "sha256", "uncertainty"):
        assert getattr(loaded, attribute) == getattr(built_in, attribute), attribute
    first, last = built_in.dates
    rng = random.Random(name)
    count = 200 if name == "wmmhr2025" else 2000
    for sv, geocentric in native.MODES:
        date, alt, colat, elong = random_points(rng, count, first - 1.0, last + 1.0)
        if geocentric:
            alt = alt + 6371.2
        got = [tellusyn_array.field(date, alt, colat, elong, model=m, sv=sv, geocentric=geocentric,
                                    invalid="nan") for m in (loaded, name)]
        assert same(got[0], got[1])


def test_one_epoch_more_works_without_a_release(tmp_path):
    path = str(tmp_path / "igrf15coeffs.txt")
    fifteenth(path)
    igrf15 = tellusyn_array.load_model(path)
    assert (igrf15.name, igrf15.epochs[-1], igrf15.dates, igrf15.warn_date) == \
        ("igrf15", 2030.0, (1900.0, 2040.0), 2035.0)
    table, rng = flat_table(path), random.Random(15)
    for sv, geocentric in native.MODES:
        date, alt, colat, elong = random_points(rng, 1500, 1890.0, 2045.0)
        if geocentric:
            alt = alt + 6371.2
        got = tellusyn_array.field(date, alt, colat, elong, model=igrf15, sv=sv, geocentric=geocentric,
                                   invalid="nan")
        assert same(got, transcribed(table, 2030.0, sv, geocentric, date, alt, colat, elong))
    # up to 2020.0 its coefficients are IGRF-14's, and so are its results
    date, alt, colat, elong = random_points(rng, 500, 1900.0, 2020.0)
    assert same(tellusyn_array.field(date, alt, colat, elong, model=igrf15, invalid="nan"),
                tellusyn_array.field(date, alt, colat, elong, model="igrf14", invalid="nan"))
    with pytest.raises(ValueError) as raised:
        tellusyn_array.field(2040.5, 0.0, 45.0, 10.0, model=igrf15)
    assert "igrf15: dates must be within 1900.0 to 2040.0" in str(raised.value)


def test_names_descriptions_and_the_built_in_list():
    assert tellusyn_array.MODELS == ("igrf12", "igrf13", "igrf14", "wmm2025", "wmmhr2025")
    for name in tellusyn_array.MODELS:
        model = tellusyn_array.model(name)
        assert model.name == name and model.path is None
        with open(path_of(name), "rb") as published:
            import hashlib
            assert model.sha256 == hashlib.sha256(published.read()).hexdigest()
        assert tellusyn_array.ufuncs[(name, True, False)] is model.ufuncs[(True, False)]
    cases = [
        ("igrf14", "<tellusyn_array.Model 'igrf14': IGRF, degree 13 from 2000.0 (10 before), secular "
                   "variation degree 8, epochs 1900.0 to 2025.0, dates 1900.0 to 2035.0, warns after "
                   "2030.0, sha256 8f8d88403028fc4ee92c4f38d97b46e0a87e2cfc496045b43c9e26c1d6b0903c>"),
        ("wmmhr2025", "<tellusyn_array.Model 'wmmhr2025': WMM, degree 133, secular variation degree "
                      "15, epoch 2025.0, dates 2025.0 to 2030.0, no extrapolation years, heights -1.0 "
                      "to 850.0 km, sha256 "
                      "8851d40e57a1d948cb56d49b837612844890a941f93a73846a122b6c1182d504>"),
    ]
    for name, text in cases:
        assert repr(tellusyn_array.model(name)) == text
    loaded = tellusyn_array.load_model(path_of("wmm2025"), name="navigation")
    assert repr(loaded).startswith("<tellusyn_array.Model 'navigation': WMM, degree 12")
    assert repr(loaded).endswith(", from %s>" % path_of("wmm2025"))
    assert loaded.ufuncs[(False, False)].__name__ == "navigation_main_geodetic"
    for bad in ("igrf11", "IGRF14", None, 14, bytearray(b"igrf14")):
        with pytest.raises(ValueError):
            tellusyn_array.model(bad)
        with pytest.raises(ValueError):
            tellusyn_array.field(2020.0, 0.0, 45.0, 10.0, model=bad)
    for bad in (bytearray(b"x"), 14, ""):
        with pytest.raises(TypeError):
            tellusyn_array.load_model(path_of("wmm2025"), name=bad)
    with pytest.raises(ValueError) as raised:
        tellusyn_array.load_model(os.path.join(native.DATA, "no such file.COF"))
    assert "no such file.COF" in str(raised.value)


UNPICKLED = """
import pickle, sys
sys.path[:0] = %r
import numpy, tellusyn_array
model = pickle.loads(getattr(sys.stdin, "buffer", sys.stdin).read())
x = tellusyn_array.field(numpy.linspace(2025.0, 2030.0, 50), 0.0, 30.0, 10.0, model=model)[0]
sys.stdout.write(" ".join([model.name, model.sha256] + [v.hex() for v in x.tolist()]))
"""


def test_a_loaded_model_pickles_by_value(tmp_path):
    copy = str(tmp_path / "wmm.COF")
    with open(path_of("wmm2025"), "rb") as published, open(copy, "wb") as out:
        out.write(published.read())
    loaded = tellusyn_array.load_model(copy, name="mine")
    data = pickle.dumps(loaded, protocol=2)
    os.remove(copy)    # the unpickling process reads no file
    x = tellusyn_array.field(numpy.linspace(2025.0, 2030.0, 50), 0.0, 30.0, 10.0, model=loaded)[0]
    process = subprocess.Popen([sys.executable, "-c", UNPICKLED % (native.IMPORT_PATH + [native.ROOT],)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate(data)
    assert process.returncode == 0, err
    assert out.decode().split() == ["mine", loaded.sha256] + [v.hex() for v in x.tolist()]
    again = pickle.loads(data)
    assert (again.name, again.sha256, again.path) == ("mine", loaded.sha256, copy)
    assert pickle.loads(pickle.dumps(tellusyn_array.model("igrf13"))) is tellusyn_array.model("igrf13")
