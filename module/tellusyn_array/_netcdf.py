"""A grid of tellusyn-field written as NetCDF, a band of latitudes at a
time: what the tool holds is a few bands, whatever the grid's size.

    grid = Grid(path, chosen, wanted, year, shown, height, lats, lons)
    data, counts = band((chosen, wanted, year, height, lats, lons, per_band), first)
    grid.append(data)                   # the band's rows, after those written
    grid.close()

The file is netCDF4's (the NETCDF4 format, on HDF5), as xarray writes the
Dataset tellusyn_array.elements gives on the grid's coordinates: the
dimensions lat and lon, each a coordinate variable (degrees_north,
geodetic latitude; degrees_east, longitude); the fifteen elements, and
the uncertainties uX ... uD where they are asked for, as float64 variables
(lat, lon), each with its units and long_name (_elements), NaN their
_FillValue; for a World Magnetic Model the zone, an int8 variable (lat,
lon) with its long_name and CF's flag_values and flag_meanings; the
extras' columns asked for (_extras: --dipole, --mlt, --trace) likewise,
float64 with their units and long_name, a status int8 with its flags (the
variables in the order of a file's columns); every variable stored
contiguously, without compression; and the attributes of the Dataset
(model, model_sha256, decimal_year, latitude, height), with the run's
decimal year, time as given and height (km) in place of the decimal year's
convention.  A band's values are written as elements computes them, to the
bit: the floats of rows first, first + 1, ... as one float64 array of
shape (variables, rows, longitudes), then the zones and statuses as int8
(variables, rows, longitudes), in bytes, from band, which a worker runs.
"""
import numpy

from tellusyn_array import _elements as elements_of
from tellusyn_array import _extras as extras_of
from tellusyn_array import _points as points

# The Dataset's attributes that say how its positions are read
# (tellusyn_array.elements, for geodetic positions).
POSITION_ATTRIBUTES = (("latitude", "geodetic"), ("height", "height above the WGS84 ellipsoid, km"))
COORDINATES = (("lat", "degrees_north", "geodetic latitude"), ("lon", "degrees_east", "longitude"))
# The zone variable's values, as CF's flag_values, in the order of
# flag_meanings (_elements.ZONE_MEANINGS).
ZONE_VALUES = numpy.array([elements_of.ZONE_CODES[meaning] for meaning
                           in elements_of.ZONE_MEANINGS.split()], dtype=numpy.int8)


class Missing(Exception):
    """netCDF4 is not installed."""


def band(context, first):
    """(bytes of the values of the grid's rows first, first + 1, ...
    (per_band of them): the floats as float64 (names, rows, longitudes),
    then the zones and statuses as int8 (names, rows, longitudes) where they
    are wanted; Counts).  context: (model, Quantities, decimal year, height
    in km, latitudes, longitudes, per_band)."""
    chosen, wanted, year, height, lats, lons, per_band = context
    lat = lats.values[first:first + per_band]
    result, counts = points.evaluate(chosen, wanted, year, lat[:, None], lons.values[None, :],
                                     height)
    data = numpy.stack([numpy.asarray(getattr(result, name)) for name in _floats(wanted)])
    whole = b"".join(numpy.asarray(getattr(result, name), dtype=numpy.int8).tobytes()
                     for name in _wholes(wanted))
    return data.tobytes() + whole, counts


def _floats(wanted):
    """The names of the float64 variables of the Quantities."""
    return tuple(name for name in wanted.names if not points.is_whole(name))


def _wholes(wanted):
    """The names of the int8 variables of the Quantities: the zone, the
    statuses."""
    return tuple(name for name in wanted.names if points.is_whole(name))


def _described(name):
    """(units, long_name) of a variable."""
    column = extras_of.COLUMNS.get(name)
    if column is None:
        return elements_of.UNITS[name], elements_of.LONG_NAMES[name]
    return column.unit, column.long_name


class Grid(object):
    """The NetCDF file of a grid, made and described at once, its elements
    written a band at a time."""

    def __init__(self, path, chosen, wanted, year, shown, height, lats, lons):
        try:
            import netCDF4
        except ImportError:
            raise Missing()
        self.across, self.row = len(lons.values), 0
        self.file = netCDF4.Dataset(path, "w", format="NETCDF4")
        try:
            self.file.set_auto_maskandscale(False)
            for (name, units, long_name), axis in zip(COORDINATES, (lats, lons)):
                self.file.createDimension(name, len(axis.values))
                variable = self._variable(name, (name,), units, long_name)
                variable[:] = axis.values
            made = dict((name, self._whole(name) if points.is_whole(name) else
                         self._variable(name, ("lat", "lon"), *_described(name)))
                        for name in wanted.names)       # in the order of the columns
            self.variables = [made[name] for name in _floats(wanted)]
            self.wholes = [made[name] for name in _wholes(wanted)]
            for name, value in ([("model", chosen.name), ("model_sha256", chosen.sha256),
                                 ("decimal_year", year)] + list(POSITION_ATTRIBUTES)
                                + [("time", shown), ("height_km", height)]):
                self.file.setncattr(name, value)
        except BaseException:
            self.file.close()
            raise

    def _variable(self, name, dimensions, units, long_name):
        variable = self.file.createVariable(name, numpy.float64, dimensions, fill_value=numpy.nan,
                                            contiguous=True)
        variable.setncattr("units", units)
        variable.setncattr("long_name", long_name)
        return variable

    def _whole(self, name):
        """The int8 variable of the zone or a status, with CF's flags."""
        if name == points.ZONE:
            values, meanings = ZONE_VALUES, elements_of.ZONE_MEANINGS
            long_name = elements_of.LONG_NAMES[name]
        else:
            codes, meanings = extras_of.flag_meanings(name)
            values, long_name = numpy.array(codes, dtype=numpy.int8), _described(name)[1]
        variable = self.file.createVariable(name, numpy.int8, ("lat", "lon"), contiguous=True)
        variable.setncattr("long_name", long_name)
        variable.setncattr("flag_values", values)
        variable.setncattr("flag_meanings", meanings)
        return variable

    def append(self, data):
        """The values of the rows after those written: band's bytes."""
        point_bytes = 8 * len(self.variables) + len(self.wholes)
        count = len(data) // (point_bytes * self.across)
        floats = 8 * len(self.variables) * count * self.across
        values = numpy.frombuffer(data, dtype=numpy.float64, count=floats // 8).reshape(
            len(self.variables), count, self.across)
        rows = slice(self.row, self.row + count)
        for variable, band_values in zip(self.variables, values):
            variable[rows, :] = band_values
        wholes = numpy.frombuffer(data, dtype=numpy.int8, offset=floats).reshape(
            len(self.wholes), count, self.across)
        for variable, band_values in zip(self.wholes, wholes):
            variable[rows, :] = band_values
        self.row = rows.stop

    def close(self):
        self.file.close()
