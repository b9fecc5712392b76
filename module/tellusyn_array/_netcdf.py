"""A grid of tellusyn-field written as NetCDF, a band of latitudes at a
time: what the tool holds is a few bands, whatever the grid's size.

    grid = Grid(path, chosen, year, shown, height, lats, lons)
    data, counts = band((chosen, year, height, lats, lons, per_band), first)
    grid.append(data)                   # the band's rows, after those written
    grid.close()

The file is netCDF4's (the NETCDF4 format, on HDF5), as xarray writes the
Dataset tellusyn_array.elements gives on the grid's coordinates: the
dimensions lat and lon, each a coordinate variable (degrees_north,
geodetic latitude; degrees_east, longitude); the fifteen elements as
float64 variables (lat, lon), each with its units and long_name
(_elements); every variable stored contiguously, without
compression, with NaN its _FillValue; and the attributes of the Dataset
(model, model_sha256, decimal_year, latitude, height), with the run's
decimal year, time as given and height (km) in place of the decimal year's
convention.  A band's values are written as elements computes them, to the
bit: the elements of rows first, first + 1, ... as one float64 array of
shape (15, rows, longitudes), in bytes, from band, which a worker runs.
"""
import numpy

from tellusyn_array import _elements as elements_of
from tellusyn_array import _points as points

# The Dataset's attributes that say how its positions are read
# (tellusyn_array.elements, for geodetic positions).
POSITION_ATTRIBUTES = (("latitude", "geodetic"), ("height", "height above the WGS84 ellipsoid, km"))
COORDINATES = (("lat", "degrees_north", "geodetic latitude"), ("lon", "degrees_east", "longitude"))


class Missing(Exception):
    """netCDF4 is not installed."""


def band(context, first):
    """(bytes of the elements of the grid's rows first, first + 1, ...
    (per_band of them) as float64 (15, rows, longitudes), Counts).
    context: (model, decimal year, height in km, latitudes, longitudes,
    per_band)."""
    chosen, year, height, lats, lons, per_band = context
    lat = lats.values[first:first + per_band]
    result, counts = points.evaluate(chosen, year, lat[:, None], lons.values[None, :], height)
    data = numpy.stack([numpy.asarray(getattr(result, name)) for name in points.ELEMENTS])
    return data.tobytes(), counts


class Grid(object):
    """The NetCDF file of a grid, made and described at once, its elements
    written a band at a time."""

    def __init__(self, path, chosen, year, shown, height, lats, lons):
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
            self.variables = [self._variable(name, ("lat", "lon"), elements_of.UNITS[name],
                                             elements_of.LONG_NAMES[name])
                              for name in points.ELEMENTS]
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

    def append(self, data):
        """The elements of the rows after those written: band's bytes."""
        values = numpy.frombuffer(data, dtype=numpy.float64).reshape(len(self.variables), -1,
                                                                     self.across)
        rows = slice(self.row, self.row + values.shape[1])
        for variable, band_values in zip(self.variables, values):
            variable[rows, :] = band_values
        self.row = rows.stop

    def close(self):
        self.file.close()
