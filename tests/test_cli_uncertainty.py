# -*- coding: utf-8 -*-
"""tellusyn-field's trust in the field, point by point: a World Magnetic
Model's uncertainties (--uncertainty in files and grids, always in a
point's table), its compass zone (a column of files and grids, a line of
the table, a flagged NetCDF variable), --blackout nan, and the refusals of
a model without an error model or zones.  Each value is compared with
tellusyn_array.elements(..., uncertainty=True, zones=True) in this
process, written as the tool writes it ('%.*f', to the bit in NetCDF)."""
import collections
import io
import json
import os
import warnings

import numpy
import pytest

import native
import tellusyn_array
from test_cli import (ELEMENTS, UNCERTAINTIES, expected_elements, table_uncertainties,
                      table_values, tool, write, written_names, year_of)

TIME = "2026-12-21"
# The north dip pole's neighbourhood in 2026: blackout (H below 2000 nT)
# at every point of the grid.
POLE_GRID = ["84:88:1", "120:150:10"]
POLE_LATS, POLE_LONS = numpy.arange(84.0, 88.5, 1.0), numpy.arange(120.0, 150.5, 10.0)


def library(years, lat, lon, height, model, blackout="keep"):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tellusyn_array.CompassZoneWarning)
        return tellusyn_array.elements(years, lat, lon, height, model=model, uncertainty=True,
                                       zones=True, blackout=blackout)


def other_wmm_file(tmpdir):
    """A World Magnetic Model's file that is not a built-in one (a
    coefficient of WMM2025.COF changed): a model without an error model."""
    with io.open(os.path.join(native.DATA, "WMM2025.COF"), encoding="ascii") as cof:
        lines = cof.read().splitlines(True)
    lines[1] = lines[1].replace("-29351.8", "-29351.9")
    return write(tmpdir, "other.COF", "".join(lines).encode("ascii"))


# A point's table: (model, the arguments after the point, whether it shows
# uncertainties); the zone's line wherever the model is a World Magnetic
# Model's.
TABLES = [("wmm2025", [], True), ("wmmhr2025", ["--height", "1.65"], True),
          ("wmm2025", ["--uncertainty"], True), ("igrf14", [], False), ("other", [], False)]


@pytest.mark.parametrize("model, args, uncertain", TABLES)
def test_a_point_s_table_shows_each_element_s_uncertainty_beside_it(tmpdir, model, args, uncertain):
    path = other_wmm_file(tmpdir) if model == "other" else model
    for lat, lon, zone in (("40.0", "-105.27", "none"), ("78", "120", "caution"),
                           ("86", "140", "blackout")):
        status, out, err = tool([TIME, lat, lon, "--model", path] + args)
        assert status == 0, err
        height = float(args[1]) if "--height" in args else 0.0
        year = tellusyn_array.decimal_year(TIME)
        lines = out.splitlines()
        zone_line = [line for line in lines if line.startswith("Zone ")]
        if model == "igrf14":
            assert zone_line == [] and "Uncertainty" not in out
            continue
        if zone is not None:
            assert zone_line[0].split()[1] == zone
        if not uncertain:
            assert "Uncertainty" not in out and u"\u00b1" not in out
            continue
        u = library(year, float(lat), float(lon), height, path)
        shown = table_uncertainties(out)
        for name in "XYZHFID":
            value = getattr(u, "u" + name)
            expected = ("%.2f deg" % value) if name in "ID" else ("%.0f nT" % value)
            assert shown[name] == expected, (name, lat)
        assert shown["GV"] == ""
        assert table_values(out)["X"] == ("%.1f" % u.X, "%.1f" % u.dX)


def test_blackout_nan_in_a_point_s_table():
    status, out, err = tool([TIME, "86", "140", "--model", "wmm2025", "--blackout", "nan"])
    assert status == 0 and "blackout zone" in err
    assert table_uncertainties(out)["D"] == "-" and table_values(out)["D"] == ()
    assert "D, its change, its uncertainty and GV are not given in the blackout zone " \
           "(--blackout nan)." in out
    assert "geomagnetic pole" not in out


# Files: (arguments, model, the rows' points); each in CSV and JSON, with
# and without --uncertainty.  Lines read in bulk and by Python (a height
# with a unit), in the three zones, south and north.
FILE_POINTS = [("2026-12-21", "40.0", "-105.27", "1.65"), ("2027.5", "86", "140", "0"),
               ("2028-03-01T06:00Z", "-64.5", "137.0", "1650m"), ("2026.2", "78", "120", "0"),
               ("2029.9", "-89", "10", "2")]
FILES = [("wmm2025", [], True), ("wmmhr2025", [], True), ("wmm2025", ["--blackout", "nan"], True),
         ("wmm2025", [], False), ("igrf14", [], False)]


def km(height):
    return float(height[:-1]) / 1000.0 if height.endswith("m") else float(height)


@pytest.mark.parametrize("model, args, uncertainty", FILES)
def test_a_file_s_uncertainties_and_zones(tmpdir, model, args, uncertainty):
    data = "".join(",".join(p) + "\n" for p in FILE_POINTS).encode("ascii")
    path = write(tmpdir, "p.csv", b"time,lat,lon,height\n" + data)
    flags = ["--model", model] + args + (["--uncertainty"] if uncertainty else [])
    blackout = "nan" if "nan" in args else "keep"
    names = written_names(model, uncertainty)
    expected = expected_elements([year_of(p[0]) for p in FILE_POINTS],
                                 [float(p[1]) for p in FILE_POINTS],
                                 [float(p[2]) for p in FILE_POINTS],
                                 [km(p[3]) for p in FILE_POINTS], model,
                                 uncertainty=uncertainty, blackout=blackout)
    status, out, err = tool(["--input", path] + flags)
    assert status == 0, err
    assert out.splitlines() == [",".join(("time", "lat", "lon", "height") + names)] + \
        [",".join(p + tuple(e)) for p, e in zip(FILE_POINTS, expected)]
    status, out, err = tool(["--input", path, "--format", "json"] + flags)
    assert status == 0, err
    records = [json.loads(line, object_pairs_hook=collections.OrderedDict)
               for line in out.splitlines()[1:]]
    for record, row in zip(records, expected):
        assert list(record)[5:] == list(names)
        assert [record[n] for n in names] == [None if v == "nan" else
                                              int(v) if n == "zone" else float(v)
                                              for n, v in zip(names, row)]
    if model.startswith("wmm"):
        assert [r["zone"] for r in records] == [0, 2, 2, 1, 0]
        assert [r["D"] is None for r in records] == [False] + [blackout == "nan"] * 2 + [False] * 2


def test_a_point_in_csv_with_uncertainties():
    status, out, err = tool([TIME, "86", "140", "--model", "wmm2025", "--uncertainty", "--format",
                             "csv", "--blackout", "nan"])
    (row,) = expected_elements([year_of(TIME)], [86.0], [140.0], [0.0], "wmm2025",
                               uncertainty=True, blackout="nan")
    assert status == 0 and out.splitlines()[1] == ",".join([TIME, "86", "140", "0.0"] + row)
    assert out.splitlines()[0].endswith(",".join(ELEMENTS + UNCERTAINTIES + ("zone",)))


@pytest.mark.parametrize("blackout", ["keep", "nan"])
def test_a_grid_at_the_dip_pole_in_csv(blackout):
    status, out, err = tool([TIME, "--grid"] + POLE_GRID + ["--model", "wmm2025", "--uncertainty",
                                                             "--blackout", blackout])
    assert status == 0 and "20 of 20 grid points are in wmm2025's blackout zone" in err
    lat, lon = numpy.meshgrid(POLE_LATS, POLE_LONS, indexing="ij")
    expected = expected_elements([year_of(TIME)] * lat.size, lat.ravel(), lon.ravel(),
                                 [0.0] * lat.size, "wmm2025", uncertainty=True, blackout=blackout)
    rows = [line.split(",") for line in out.splitlines()[1:]]
    assert [r[4:] for r in rows] == expected
    assert all(r[-1] == "2" for r in rows)
    assert all((r[4 + ELEMENTS.index("D")] == "nan") == (blackout == "nan") for r in rows)


def test_a_grid_at_the_dip_pole_in_netcdf(tmpdir):
    netCDF4 = pytest.importorskip("netCDF4")
    path = str(tmpdir.join("pole.nc"))
    status, out, err = tool([TIME, "--grid"] + POLE_GRID + ["--model", "wmm2025", "--uncertainty",
                                                             "--blackout", "nan", "--output", path])
    assert (status, out) == (0, ""), err
    expected = library(tellusyn_array.decimal_year(TIME), POLE_LATS[:, None], POLE_LONS[None, :],
                       0.0, "wmm2025", "nan")
    with netCDF4.Dataset(path) as grid:
        assert list(grid.variables) == ["lat", "lon"] + list(ELEMENTS + UNCERTAINTIES) + ["zone"]
        for name in ELEMENTS + UNCERTAINTIES:
            got = numpy.ascontiguousarray(grid[name][:].data, dtype=numpy.float64)
            want = numpy.ascontiguousarray(getattr(expected, name), dtype=numpy.float64)
            assert numpy.array_equal(got.view(numpy.uint64), want.view(numpy.uint64)), name
            assert grid[name].getncattr("units") == tellusyn_array._elements.UNITS[name]
        zone = grid["zone"]
        assert zone.dtype == numpy.int8 and zone.dimensions == ("lat", "lon")
        assert numpy.array_equal(zone[:].data, expected.zone) and (zone[:].data == 2).all()
        assert list(zone.getncattr("flag_values")) == [0, 1, 2]
        assert zone.getncattr("flag_meanings") == "none caution blackout"
        assert numpy.isnan(grid["D"][:].data).all() and numpy.isnan(grid["uD"][:].data).all()


def test_a_grid_of_an_igrf_has_no_zone():
    status, out, err = tool([TIME, "--grid", "0:10:10", "0:10:10"])
    assert status == 0 and out.splitlines()[0] == "time,lat,lon,height," + ",".join(ELEMENTS)


# Refused: --uncertainty for a model without an error model, --blackout nan
# for one without zones; each one line, status 2, nothing written.
REFUSED = [
    ([TIME, "40", "-105", "--uncertainty"], "argument --uncertainty: igrf14 has no error model"),
    ([TIME, "40", "-105", "--uncertainty", "--format", "csv", "--model", "igrf13"],
     "argument --uncertainty: igrf13 has no error model"),
    ([TIME, "--grid", "0:10:10", "0:10:10", "--uncertainty", "--output", "OUT/g.nc"],
     "argument --uncertainty: igrf14 has no error model"),
    (["--input", "POINTS", "--uncertainty"], "argument --uncertainty: igrf14 has no error model"),
    (["--input", "POINTS", "--uncertainty", "--model", "OTHER"],
     "argument --uncertainty: wmm2025 (from OTHER) has no error model"),
    ([TIME, "40", "-105", "--blackout", "nan"],
     "argument --blackout: igrf14 has no blackout zone (a World Magnetic Model's)"),
    ([TIME, "40", "-105", "--blackout", "none", "--model", "wmm2025"],
     "argument --blackout: invalid choice: 'none' (choose from"),
]


@pytest.mark.parametrize("args, message", REFUSED, ids=[" ".join(a[-3:]) for a, _ in REFUSED])
def test_refused(tmpdir, args, message):
    points = write(tmpdir, "p.csv", b"2026.5,10,20\n")
    other = other_wmm_file(tmpdir)
    args = [other if a == "OTHER" else points if a == "POINTS" else
            a.replace("OUT", str(tmpdir)) for a in args]
    status, out, err = tool(args)
    assert (status, out) == (2, "") and len(err.splitlines()) == 1, err
    assert err.startswith("tellusyn-field: error: " + message.replace("OTHER", other)), err
    assert not tmpdir.join("g.nc").check()


def test_a_carried_column_cannot_take_a_name_the_output_writes():
    data = b"time,lat,lon,zone,uD\n2026.5,10,20,a,b\n"
    for args, status in (([], 0), (["--model", "wmm2025"], 2), (["--model", "wmmhr2025"], 2)):
        got, out, err = tool(["--input", "-"] + args, stdin=data)
        assert got == status, err
        if status:
            assert err == ('tellusyn-field: error: <stdin>: line 1: the header "time,lat,lon,zone,uD" '
                           'names column 4 "zone", as the output names one of its own: rename it\n')
    status, out, err = tool(["--input", "-", "--model", "wmm2025", "--uncertainty"],
                            stdin=b"time,lat,lon,uD\n2026.5,10,20,b\n")
    assert status == 2 and 'names column 4 "uD"' in err
    status, out, err = tool(["--input", "-", "--model", "wmm2025"],
                            stdin=b"time,lat,lon,uD\n2026.5,10,20,b\n")
    assert status == 0 and out.splitlines()[1].startswith("2026.5,10,20,b,0.0,")
