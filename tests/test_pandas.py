"""tellusyn_array with pandas: Series given to field give Series, and to
elements a DataFrame of the fifteen, on the Series' index.  Only the
Python 3.13 environment has pandas: elsewhere this file is skipped."""
import numpy
import pytest

pandas = pytest.importorskip("pandas")

import native
import tellusyn_array

INDEX = pandas.Index(["Sydney", "Boulder", "Longyearbyen"], name="site")
LAT = pandas.Series([-33.87, 40.015, 78.22], index=INDEX)
LON = pandas.Series([151.21, -105.27, 15.65], index=INDEX)
TIME = pandas.Series(pandas.to_datetime(["2026-06-01T00:00", "2026-12-21T06:00", "2027-03-01T00:00"]),
                     index=INDEX)


def test_field_of_series_gives_series():
    got = tellusyn_array.field(2026.5, 0.0, 90.0 - LAT, LON, model="wmm2025")
    plain = tellusyn_array.field(2026.5, 0.0, 90.0 - LAT.to_numpy(), LON.to_numpy(), model="wmm2025")
    assert [g.name for g in got] == list("xyzf")
    assert all(isinstance(g, pandas.Series) and g.index.equals(INDEX) for g in got)
    assert native.same_bits([g.to_numpy() for g in got], plain)


def test_elements_of_series_gives_a_data_frame():
    frame = tellusyn_array.elements(TIME, LAT, LON, 0.5, model="igrf14")
    plain = tellusyn_array.elements(TIME.to_numpy(), LAT.to_numpy(), LON.to_numpy(), 0.5, model="igrf14")
    assert isinstance(frame, pandas.DataFrame) and frame.index.equals(INDEX)
    assert list(frame.columns) == list(tellusyn_array.Elements._fields)
    assert native.same_bits([frame[name].to_numpy() for name in frame.columns], plain)
    assert frame.attrs["model"] == "igrf14" and frame.attrs["latitude"] == "geodetic"
    # a NumPy array of the Series' length, or a scalar, beside them
    both = tellusyn_array.elements("2026-06-01", LAT, LON.to_numpy(), model="igrf14")
    assert both.index.equals(INDEX)
    # pandas times that are not Series are times as before: arrays out
    times = pandas.DatetimeIndex(TIME)
    for time in (times, times[0]):
        e = tellusyn_array.elements(time, 40.0, -105.27, model="igrf14")
        assert type(e) is tellusyn_array.Elements and numpy.isfinite(e.F).all()


def test_refusals_and_nan_rows():
    bad = LAT.copy()
    bad["Boulder"] = 151.21
    with pytest.raises(ValueError) as raised:
        tellusyn_array.elements(TIME, bad, LON)
    assert "the first at index (1,) with lat 151.21" in str(raised.value)
    frame = tellusyn_array.elements(TIME, bad, LON, invalid="nan")
    assert frame.loc["Boulder"].isna().all() and not frame.loc["Sydney"].drop("GV").isna().any()
    cases = [((TIME, LAT, LON.iloc[::-1]), ValueError),                       # another index
             ((TIME, LAT, pandas.DataFrame({"lon": LON})), TypeError),         # a frame, not a column
             ((TIME, LAT, numpy.zeros((2, 3))), ValueError)]                   # not the index's shape
    for args, error in cases:
        with pytest.raises(error):
            tellusyn_array.elements(*args)
    with pytest.raises(ValueError):
        tellusyn_array.field(2026.0, 0.0, 90.0 - LAT, LON.iloc[::-1])
