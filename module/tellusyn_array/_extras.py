"""The columns tellusyn-field adds to the elements of points, files and
grids on request (--dipole, --mlt, --trace, --quasi-dipole,
--modified-apex, --apex-mlt), and the columns of its poles command.

    wanted = [(GROUPS["trace"], 110.0)]              # each group asked for, and its setting
    names(wanted)                                     # ("north_lat", ..., "trace_status")
    values(wanted, model, years, lat, lon, height)    # {name: array of the broadcast shape}

Each group is one row of GROUPS: its option, the call of tellusyn_array's
public API that gives its values at the points (the points as elements
takes them: decimal years, geodetic latitude, east longitude, height km
above the ellipsoid; refused ones NaN), and its columns, each with its
unit, the decimals a file writes it with (None: a whole number, a status),
the decimals of a point's table, its long name (NetCDF's long_name), and
for a status the names of its codes (NetCDF's flag_meanings).  The
column names are distinct from the elements', the uncertainties', the
zone's and the input's (the tests hold them so).
"""
import collections

import numpy

import tellusyn_array

# A column: its name, unit (NetCDF's units), decimals in a file (None for a
# whole number), decimals in a point's table, long name, and for a status
# {code: meaning} (else None).
Column = collections.namedtuple("Column", "name unit decimals table_decimals long_name flags")
# A group of columns: its option, the function of (model, decimal years,
# lat, lon, height, setting, threads) that gives its columns' arrays in
# order, its columns, what the option's value is (None: the option takes
# none), and its help.
Group = collections.namedtuple("Group", "option compute columns value help")

# Decimals written: degrees to 1e-6 (as the elements' angles), km to 1 m,
# hours to 1e-6 h (3.6 ms).
DEGREE_DECIMALS, KM_DECIMALS, HOUR_DECIMALS = 6, 3, 6
# A point's table: degrees to 0.01 (as its angles), km to 0.1, hours to
# 0.01.
TABLE_DEGREES, TABLE_KM, TABLE_HOURS = 2, 1, 2


def _degrees(name, long_name):
    return Column(name, "degrees", DEGREE_DECIMALS, TABLE_DEGREES, long_name, None)


def _km(name, long_name):
    return Column(name, "km", KM_DECIMALS, TABLE_KM, long_name, None)


def _status(name, long_name, flags):
    return Column(name, "", None, None, long_name, flags)


def _dipole(chosen, years, lat, lon, height, setting, threads):
    return tuple(tellusyn_array.dipole_coordinates(years, lat, lon, height, model=chosen,
                                                   invalid="nan"))


def _mlt(chosen, years, lat, lon, height, setting, threads):
    return (tellusyn_array.magnetic_local_time(years, lat, lon, height, model=chosen,
                                               coordinates="dipole", invalid="nan"),)


def _apex_mlt(chosen, years, lat, lon, height, setting, threads):
    return (tellusyn_array.magnetic_local_time(years, lat, lon, height, model=chosen,
                                               coordinates="apex", invalid="nan"),)


def _quasi_dipole(chosen, years, lat, lon, height, setting, threads):
    return tuple(tellusyn_array.quasi_dipole(years, lat, lon, height, model=chosen, invalid="nan",
                                             threads=threads))


def _modified_apex(chosen, years, lat, lon, height, reference_height, threads):
    return tuple(tellusyn_array.modified_apex(
        years, lat, lon, height, model=chosen,
        reference_height=0.0 if reference_height is None else reference_height, invalid="nan",
        threads=threads))


# The fields of tellusyn_array.Trace written, in order (the status's column
# is named trace_status, apart from any other kind's status).
TRACE_FIELDS = ("north_lat", "north_lon", "north_height", "south_lat", "south_lon",
                "south_height", "apex_lat", "apex_lon", "apex_height", "north_length",
                "south_length", "status")


def _trace(chosen, years, lat, lon, height, stop_height, threads):
    line = tellusyn_array.trace(years, lat, lon, height, model=chosen, stop_height=stop_height,
                                invalid="nan", threads=threads)
    return tuple(getattr(line, field) for field in TRACE_FIELDS)


GROUPS = collections.OrderedDict((group.option, group) for group in (
    Group("dipole", _dipole, (_degrees("mlat", "centred-dipole latitude"),
                              _degrees("mlon", "centred-dipole longitude")), None,
          "add the centred-dipole latitude and longitude, mlat and mlon (degrees)"),
    Group("mlt", _mlt, (Column("mlt", "hours", HOUR_DECIMALS, TABLE_HOURS,
                               "magnetic local time, centred dipole", None),), None,
          "add the magnetic local time, mlt (hours, of the centred dipole)"),
    Group("trace", _trace, (
        _degrees("north_lat", "latitude of the field line's north end"),
        _degrees("north_lon", "longitude of the field line's north end"),
        _km("north_height", "height of the field line's north end"),
        _degrees("south_lat", "latitude of the field line's south end"),
        _degrees("south_lon", "longitude of the field line's south end"),
        _km("south_height", "height of the field line's south end"),
        _degrees("apex_lat", "latitude of the field line's apex"),
        _degrees("apex_lon", "longitude of the field line's apex"),
        _km("apex_height", "height of the field line's apex"),
        _km("north_length", "arc length from the point to the north end"),
        _km("south_length", "arc length from the point to the south end"),
        _status("trace_status", "status of the traced field line", tellusyn_array.TRACE_STATUS)),
        "STOP_HEIGHT",
        "add the field line traced through each point (the model's internal field): its north "
        "and south ends where it crosses STOP_HEIGHT (km, or with m or ft; default: the point's "
        "own height), its apex, the arc lengths, and trace_status (0 ok; else the others NaN)"),
    Group("quasi-dipole", _quasi_dipole, (
        _degrees("qlat", "Quasi-Dipole latitude"),
        _degrees("qlon", "Quasi-Dipole longitude"),
        _km("qd_apex_height", "height of the field line's apex above the WGS84 ellipsoid"),
        _status("qd_status", "status of the field line's apex search", tellusyn_array.APEX_STATUS)),
        None,
        "add the Quasi-Dipole latitude and longitude, qlat and qlon (degrees), the apex height of "
        "the field line through each point, qd_apex_height (km), and qd_status (0 ok; else the "
        "others NaN)"),
    Group("modified-apex", _modified_apex, (
        _degrees("malat", "Modified Apex latitude"),
        _degrees("malon", "Modified Apex longitude"),
        _status("ma_status", "status of the Modified Apex coordinates", tellusyn_array.APEX_STATUS)),
        "REFERENCE_HEIGHT",
        "add the Modified Apex latitude and longitude, malat and malon (degrees), at "
        "REFERENCE_HEIGHT (km, or with m or ft; default 0 km), and ma_status (0 ok, 5 the line's "
        "apex below REFERENCE_HEIGHT; else the others NaN)"),
    Group("apex-mlt", _apex_mlt, (Column("apex_mlt", "hours", HOUR_DECIMALS, TABLE_HOURS,
                                         "magnetic local time, Quasi-Dipole longitude", None),), None,
          "add the magnetic local time of the Quasi-Dipole longitude, apex_mlt (hours; NaN where "
          "qd_status would not be 0)"),
))

COLUMNS = dict((column.name, column) for group in GROUPS.values() for column in group.columns)
# The status columns' {code: meaning}, by name.
FLAGS = dict((name, column.flags) for name, column in COLUMNS.items() if column.flags)


def names(wanted):
    """The columns' names of the groups wanted ((Group, setting) pairs), in
    order."""
    return tuple(column.name for group, _ in wanted for column in group.columns)


def values(wanted, chosen, years, lat, lon, height, threads=1):
    """{name: array} of the groups wanted at the points (broadcast
    together), the arrays of their broadcast shape."""
    shape = numpy.broadcast(years, lat, lon, height).shape
    found = {}
    for group, setting in wanted:
        arrays = group.compute(chosen, years, lat, lon, height, setting, threads)
        for column, array in zip(group.columns, arrays):
            found[column.name] = numpy.broadcast_to(array, shape)
    return found


def flag_meanings(name):
    """The codes of a status column and their meanings as NetCDF writes
    them (words joined by underscores)."""
    flags = sorted(FLAGS[name].items())
    return ([code for code, _ in flags],
            " ".join(meaning.replace(" ", "_") for _, meaning in flags))


# The poles command's columns, after the time and height: each field of
# tellusyn_array.Poles with its unit, the format of a file's value and of
# a point's table, and its meaning; then each one's yearly rate, "d" +
# its name.
PoleColumn = collections.namedtuple("PoleColumn", "name unit written shown meaning")
_POLE_UNITS = {"degrees": ("%.6f", "%.2f"), "km": ("%.3f", "%.1f"), "A m^2": ("%.6e", "%.3e")}
_POLE_MEANINGS = (
    ("north_dip_lat", "degrees", "north dip pole, latitude"),
    ("north_dip_lon", "degrees", "north dip pole, longitude"),
    ("south_dip_lat", "degrees", "south dip pole, latitude"),
    ("south_dip_lon", "degrees", "south dip pole, longitude"),
    ("north_gm_lat", "degrees", "north geomagnetic pole, latitude"),
    ("north_gm_lon", "degrees", "north geomagnetic pole, longitude"),
    ("north_gm_geocentric_lat", "degrees", "north geomagnetic pole, geocentric latitude"),
    ("south_gm_lat", "degrees", "south geomagnetic pole, latitude"),
    ("south_gm_lon", "degrees", "south geomagnetic pole, longitude"),
    ("south_gm_geocentric_lat", "degrees", "south geomagnetic pole, geocentric latitude"),
    ("moment", "A m^2", "dipole moment"),
    ("ecc_x", "km", "eccentric dipole, x (ECEF, to 0N 0E)"),
    ("ecc_y", "km", "eccentric dipole, y (ECEF, to 0N 90E)"),
    ("ecc_z", "km", "eccentric dipole, z (ECEF, to the north pole)"),
    ("ecc_distance", "km", "eccentric dipole, distance from the centre"))
POLE_COLUMNS = tuple(PoleColumn(name, unit, _POLE_UNITS[unit][0], _POLE_UNITS[unit][1], meaning)
                     for name, unit, meaning in _POLE_MEANINGS)
POLE_NAMES = tuple(c.name for c in POLE_COLUMNS) + tuple("d" + c.name for c in POLE_COLUMNS)
