"""tellusyn-field: the seven elements of the Earth's main magnetic field and
their yearly change, at a point, on a grid or at the points of a file.

    tellusyn-field TIME LAT LON [--height H] [--model M] [--format csv|json] [--output FILE]
                   [--uncertainty] [--blackout keep|nan] [--dipole] [--mlt] [--trace [STOP]]
    tellusyn-field --input FILE [--output FILE] [--format csv|json] [--model M]
    tellusyn-field TIME --grid LAT0:LAT1:STEP LON0:LON1:STEP [--output FILE]
    tellusyn-field poles TIME [--model M] [--height H] [--format csv|json] [--output FILE]
    tellusyn-field --version

Installed as the console script tellusyn-field, and run by python -m
tellusyn_array; main(argv) returns the exit status: 0; 1 when a line of a
file was bad, when there was nothing to evaluate, or when the run failed
(its output could not be written, say); 2 for bad arguments (argparse's
convention), an input that cannot be read or an output that cannot be made
among them, and a standard stream needed that is closed; 130 when
interrupted.  Each problem is told in one plain line on stderr, and so are the warnings of
tellusyn_array (dates in a model's extrapolation years, points in a World
Magnetic Model's blackout and caution zones), counted over the whole run.
A World Magnetic Model's rows end in the zone of each point (0, 1 caution,
2 blackout); --uncertainty adds the uncertainties of its error model, uX
... uD, after the elements, and a point's table shows them always.
--dipole, --mlt, --trace, --quasi-dipole, --modified-apex and --apex-mlt
add columns after them (_extras: the centred-dipole coordinates, the
magnetic local time, the traced field line, the Quasi-Dipole and Modified
Apex coordinates, the apex MLT), computed where the elements are, at the same points.  "poles TIME"
gives the model's poles, dipole moment and eccentric dipole, and their
rates, at a time (or at the decimal years FIRST:LAST:STEP).

A time is an ISO 8601 date or date and time, a decimal year, or "now";
latitude is geodetic, degrees north; longitude degrees east; height km
above the WGS84 ellipsoid (km, m or ft on the command line: 1 ft = 0.3048
m).  The elements are those of tellusyn_array.elements.  A point prints a
table (with NOAA's decimals), or CSV or JSON as a file's points do; files
and grids are written by _points, a grid's NetCDF by
_netcdf; the format an output's name asks for, and its
compression, are _output's.

A file, and a grid, is worked in jobs (blocks of about a megabyte of lines,
bands of latitudes) on every core: in worker processes, forked where the
system does, as many as the cores (--threads), each job read, evaluated by
tellusyn_array.elements and written in bulk by one worker, and written out
here in order.  (Threads would not do: the bulk reading and writing is many
short NumPy passes, which hold the interpreter's lock between them.)  With
--threads 1 everything runs in this process, on this thread.  A progress
bar (tqdm, where it is installed) shows on stderr when stderr is a
terminal.
"""
from __future__ import division, print_function

import argparse
import collections
import contextlib
import datetime
import errno
import functools
import io
import itertools
import json
import math
import os
import re
import shutil
import signal
import stat
import sys
import tempfile
import warnings

import numpy

from tellusyn_array import _checks as checks
from tellusyn_array import _columns as file_columns
from tellusyn_array import _compressed as compressed
from tellusyn_array import _extras as extras
from tellusyn_array import _netcdf as netcdf
from tellusyn_array import _output as output
from tellusyn_array import _points as points
from tellusyn_array import _text as text
import tellusyn_array

PROG = "tellusyn-field"
VERSION = tellusyn_array.__version__

# Decimals of the table of a point: those of NOAA's WMM2025 test values
# (WMM2025_TEST_VALUES.txt: nT and nT/year to 0.1, degrees and degrees/year
# to 0.01).  Its columns of values are at least TABLE_WIDTHS wide (room for
# "-99999.9 nT" and "-999.9 nT/yr"), wider where a value needs it.
TABLE_DECIMALS = {"nT": 1, "deg": 2}
TABLE_WIDTHS = (13, 15)
# Decimals of the table's uncertainties: whole nT, as the error models give
# them, and degrees to 0.01, as NOAA's point program shows them.
UNCERTAINTY_DECIMALS = {"nT": 0, "deg": 2}
# The zones of a World Magnetic Model (elements' zone), as the table names
# them.
ZONE_NAMES = ("none (H %.0f nT or more)" % tellusyn_array.CAUTION_H,
              "caution (H from %.0f to %.0f nT: a compass may be unreliable)"
              % (tellusyn_array.BLACKOUT_H, tellusyn_array.CAUTION_H),
              "blackout (H below %.0f nT: a compass is unreliable)" % tellusyn_array.BLACKOUT_H)
NAMES = (("X", "north component"), ("Y", "east component"), ("Z", "vertical component (down)"),
         ("H", "horizontal intensity"), ("F", "total intensity"), ("I", "inclination"),
         ("D", "declination"), ("GV", "grid variation"))
# A grid's job: about GRID_JOB_POINTS points (whole latitudes); an axis has
# at most MAX_AXIS values.
GRID_JOB_POINTS = 32768
MAX_AXIS = 10 ** 7
# Exit statuses: bad lines or a failed output, and bad arguments
# (argparse's); and the shell's for an interrupt (128 + SIGINT).
FAILED, BAD_ARGUMENTS, INTERRUPTED = 1, 2, 130

EXAMPLES = """\
examples:
  %(prog)s 2026-12-21 40.0 -105.27 --height 1.65 --model wmm2025
  %(prog)s --input points.csv --model wmm2025 --uncertainty --blackout nan
  %(prog)s now 51.48 0.0 --height 45m
  %(prog)s 2026.5 -33.9 18.4 --format json
  %(prog)s 2030-01-01T12:00 45 10 --model igrf15coeffs.txt
  %(prog)s --input points.csv --output result.csv
  %(prog)s --input - --format json < points.txt > result.jsonl
  %(prog)s --input track.csv.gz --delimiter ';' --model wmm2025
  %(prog)s --input ids.csv --columns id,time,lat,lon,alt_m
  %(prog)s 2026-12-21 --grid -90:90:1 -180:180:1 --output grid.csv
  %(prog)s 2026-12-21 --grid 50:70:0.5 -10:30:0.5 --output grid.nc
  %(prog)s 2026-12-21 --grid -90:90:0.1 -180:180:0.1 --output grid.csv.gz
  %(prog)s 2026-12-21 40.0 -105.27 --dipole --mlt --trace 110
  %(prog)s 2026-12-21 40.0 -105.27 --quasi-dipole --modified-apex 110 --apex-mlt
  %(prog)s --input points.csv --trace=110km --output lines.csv
  %(prog)s 2026-12-21 --grid -80:80:2 -180:180:2 --dipole --output cd.nc
  %(prog)s poles 2026-12-21 --model wmm2025
  %(prog)s poles 2020:2030:0.5 --output poles.csv

A time is an ISO 8601 date or date and time (UTC unless it gives an offset),
a decimal year (2026.97), or now.  Latitude is geodetic, degrees north;
longitude degrees east; height above the WGS84 ellipsoid, in km unless
given with m or ft (--height 1650m, --height -20m).

The elements: X north, Y east, Z down, H horizontal and F total intensity
(nT), I inclination and D declination (degrees), their yearly change (dX
... dD, nT/year and degrees/year), and GV, the grid variation (degrees;
north of 55N and south of 55S only).  A World Magnetic Model's rows end in
the zone (0; 1, caution, H below 6000 nT; 2, blackout, H below 2000 nT);
--uncertainty adds its uncertainties uX ... uD (nT, degrees) after the
elements (a point's table shows them always), and --blackout nan leaves D,
dD, GV and uD NaN in the blackout zone.

A file (--input, - for stdin; gzip, bzip2 or xz too) has lines of
time,lat,lon[,height], comma- or whitespace-separated (--delimiter for ';'
or tab), with or without a header line; '#' lines are comments.  A header
is read by its names (time, lat, lon, height or alt_m, height_km, ...; in
any order, other columns carried to the output); --columns names the
columns of a file without one.  Heights are km, or with a unit (350m).
Each line gives one output line (--output, - for stdout): CSV of the
input's fields and the elements, or with --format json a JSON object.  A
bad line is written as an error and told on stderr with its number, and
the exit status is then 1.  Bad arguments give status 2.

--dipole adds mlat and mlon, the centred-dipole latitude and longitude
(degrees); --mlt, mlt, the magnetic local time (hours); --trace [STOP] the
field line through each point followed to the height STOP (default: the
point's own), north_lat ... south_length and trace_status (0 ok; else NaN).
"poles TIME" gives the dip and geomagnetic poles, the dipole moment and
the eccentric dipole, and their yearly rates (TIME may be FIRST:LAST:STEP
decimal years: a row for each).

An output's name may say its format (.csv, .json or .jsonl, and for a grid
.nc, NetCDF) and its compression (a last .gz, .bz2 or .xz: grid.csv.gz);
--format and a name of another format are refused.
"""


class ArgumentParser(argparse.ArgumentParser):
    """argparse's parser, whose errors are one line on stderr and exit
    status 2, and which takes any argument beginning with a minus sign and a
    digit or point for a value (-105.27, -90:90:1, -20m), not an option."""

    def __init__(self, **keywords):
        argparse.ArgumentParser.__init__(self, **keywords)
        self._negative_number_matcher = re.compile(r"^-\.?\d")

    def error(self, message):
        self.exit(BAD_ARGUMENTS, "%s: error: %s\n" % (self.prog, message))

    def _print_message(self, message, file=None):
        file = file or sys.stderr
        if message and file is not None:        # (None: closed when the tool started)
            file.write(message)


class _Version(argparse.Action):
    """--version: the tool's name and version on stdout, and exit."""

    def __init__(self, option_strings, dest=argparse.SUPPRESS, help=None):
        argparse.Action.__init__(self, option_strings, dest=dest, default=argparse.SUPPRESS,
                                 nargs=0, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        parser._print_message("%s %s\n" % (PROG, VERSION), sys.stdout)
        parser.exit()


def _height(value):
    """A height in km, from a number of km, m or ft ("1.65", "1650m",
    "5413ft", "1.65km")."""
    height = file_columns.height_km(value)
    if height is None:
        raise argparse.ArgumentTypeError("invalid height %r: a number of km, or with a unit: "
                                         "1.65km, 1650m, 5413ft" % (value,))
    return height


# --delimiter: the characters a file's fields may be separated by, and the
# names they may be given by.
DELIMITERS = {",": ",", ";": ";", "\t": "\t", "tab": "\t", "\\t": "\t", "comma": ",",
              "semicolon": ";"}


def _delimiter(value):
    if value not in DELIMITERS:
        raise argparse.ArgumentTypeError("invalid delimiter %r: ',', ';' or a tab ('\\t' or tab)"
                                         % (value,))
    return DELIMITERS[value]


def _columns(value):
    """The names of --columns, as a header gives them, checked."""
    names = [name.strip() for name in value.split(",")]
    try:
        points.named_columns(names, points.ELEMENTS)
    except ValueError as error:
        raise argparse.ArgumentTypeError("%r %s" % (value, error))
    return names


def _workers(value):
    try:
        count = int(value)
    except ValueError:
        count = 0
    if count < 1:
        raise argparse.ArgumentTypeError("invalid count %r: a whole number, 1 or more" % (value,))
    return count


class Axis(object):
    """The values FIRST, FIRST + STEP, ... up to LAST of a grid's axis, held
    as decimals m 10^-k (k the most decimals of the three), each value the
    decimal correctly rounded."""

    def __init__(self, given):
        parts = given.split(":")
        decimals = [_decimal_of(part) for part in parts]
        if len(parts) != 3 or None in decimals:
            raise argparse.ArgumentTypeError("invalid grid axis %r: FIRST:LAST:STEP, three "
                                             "decimal numbers (-90:90:0.5)" % (given,))
        k = max(d[1] for d in decimals)
        first, last, step = (d[0] * 10 ** (k - d[1]) for d in decimals)
        if step <= 0 or last < first:
            raise argparse.ArgumentTypeError("invalid grid axis %r: the step must be positive, and "
                                             "FIRST no more than LAST" % (given,))
        count = (last - first) // step + 1
        if count > MAX_AXIS or max(abs(first), abs(last)) >= 10 ** text.MAX_DIGITS:
            raise argparse.ArgumentTypeError("invalid grid axis %r: more than %d values, or more "
                                             "than %d digits" % (given, MAX_AXIS, text.MAX_DIGITS))
        m = first + step * numpy.arange(count, dtype=numpy.int64)
        self.given, self.k, self.negative = given, k, m < 0
        self.m = numpy.abs(m).astype(numpy.float64)
        self.values = self.m / text.POWERS[k]
        self.values[self.negative] *= -1.0


def _decimal_of(part):
    """(m, k) of a decimal such as "-12.50" (m = -1250, k = 2), or None."""
    match = re.match(r"^\s*([-+]?)(\d*)(?:\.(\d*))?\s*$", part)
    if match is None or not (match.group(2) or match.group(3)):
        return None
    fraction = match.group(3) or ""
    m = int((match.group(2) or "0") + fraction)
    return (-m if match.group(1) == "-" else m), len(fraction)


def parser():
    p = ArgumentParser(
        prog=PROG, formatter_class=argparse.RawDescriptionHelpFormatter, epilog=EXAMPLES,
        description="The Earth's main magnetic field: the seven elements X, Y, Z, H, F, I, D\n"
                    "and their yearly change, at a point, on a grid or at the points of a file;\n"
                    "the poles and the dipole at a time (poles TIME).")
    p.add_argument("time", nargs="?", help="ISO 8601 date or time, decimal year, or now (or "
                                           "poles, then TIME)")
    p.add_argument("lat", nargs="?", help="geodetic latitude, degrees north")
    p.add_argument("lon", nargs="?", help="longitude, degrees east")
    p.add_argument("--height", type=_height, default=0.0, metavar="H",
                   help="height above the WGS84 ellipsoid: km, or with m or ft (default 0; in a "
                        "file, for lines without one)")
    p.add_argument("--model", default="igrf14", metavar="M",
                   help="a built-in model (%s; default igrf14) or a coefficient file"
                        % ", ".join(tellusyn_array.MODELS))
    p.add_argument("--input", metavar="FILE", help="the points of a file (- for stdin)")
    p.add_argument("--output", default="-", metavar="FILE",
                   help="where the results go (default -, stdout); a name ending in .csv, .json or "
                        ".jsonl, or for a grid .nc (NetCDF), says the format, and a last .gz, .bz2 "
                        "or .xz compresses")
    p.add_argument("--format", choices=("csv", "json"),
                   help="CSV, or JSON lines (default: the output name's, else CSV for files and "
                        "grids, a table for a point)")
    p.add_argument("--grid", nargs=2, type=Axis, metavar=("LAT0:LAT1:STEP", "LON0:LON1:STEP"),
                   help="a grid of latitudes and longitudes, LAST included where a step reaches it")
    p.add_argument("--columns", type=_columns, metavar="NAMES",
                   help="a file's columns, comma-separated (time,lat,lon,height; alt_m for heights "
                        "in metres, other names carried): for a file without a header, or instead "
                        "of its header's")
    p.add_argument("--delimiter", type=_delimiter, metavar="D",
                   help="what separates a file's fields: ',', ';' or tab (default: a comma if "
                        "the first line has one, else spaces and tabs)")
    p.add_argument("--uncertainty", action="store_true",
                   help="add the uncertainties of the model's error model, uX ... uD, to files and "
                        "grids (a World Magnetic Model's; a point's table shows them always)")
    p.add_argument("--blackout", choices=("keep", "nan"), default="keep",
                   help="nan: D, dD, GV and uD as NaN in a World Magnetic Model's blackout zone "
                        "(H below 2000 nT); default keep")
    for group in extras.GROUPS.values():
        if group.value is None:
            p.add_argument("--" + group.option, action="store_true", dest=group.option, help=group.help)
        else:
            p.add_argument("--" + group.option, nargs="?", const=True, type=_height, dest=group.option,
                           metavar=group.value, help=group.help)
    p.add_argument("--threads", type=_workers, metavar="N",
                   help="the cores a file or grid is worked on (default: every core; 1: this "
                        "process alone)")
    p.add_argument("--version", action=_Version, help="show the version and exit")
    return p


class Failure(Exception):
    """A problem told in one line, with the exit status it gives."""

    def __init__(self, message, status=FAILED):
        Exception.__init__(self, message, status)
        self.message, self.status = message, status

    def __str__(self):
        return self.message


def main(argv=None):
    """Runs the tool on argv (default sys.argv[1:]); returns the exit status."""
    closed = _closed_streams()
    p = parser()
    try:
        options = p.parse_args(argv)
        _needed_streams(p, options, closed)
        options.format = _format(p, options)
        with warnings.catch_warnings():
            # tellusyn_array's warnings are counted and told by the tool.
            warnings.simplefilter("ignore")
            return _run(p, options)
    except SystemExit as done:          # argparse: --help, or bad arguments
        return done.code
    except Failure as failure:
        _say("%s: error: %s" % (PROG, failure))
        return failure.status
    except KeyboardInterrupt:
        _say("%s: interrupted" % PROG)
        return INTERRUPTED
    except EnvironmentError as error:
        if getattr(error, "errno", None) == errno.EPIPE:     # the reader has gone
            _silence_stdout()
            return FAILED
        _say("%s: error: %s" % (PROG, error))
        return FAILED
    except Exception as error:          # told in one line, as every other problem
        _say("%s: error: %s: %s" % (PROG, type(error).__name__, error))
        return FAILED


def _say(line):
    if sys.stderr is not None:          # (None: closed when the tool started)
        sys.stderr.write(line + "\n")
        sys.stderr.flush()


def _silence_stdout():
    """stdout to /dev/null, so that flushing it at exit raises nothing."""
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except (OSError, ValueError, AttributeError):
        pass


STREAMS = ("standard input", "standard output", "standard error")


def _closed_streams():
    """The numbers of the standard streams (0, 1, 2) closed when the tool
    started (a shell's <&- or >&-; Python 3 makes their sys streams None).
    Each closed one is opened on the null device, so that no file the tool
    opens takes its number, nor reads or writes meant for the stream."""
    closed = []
    for number, stream in enumerate((sys.stdin, sys.stdout, sys.stderr)):
        try:
            os.fstat(number)
        except OSError:
            closed.append(number)
            os.open(os.devnull, os.O_RDWR)      # the lowest free number: this one
            continue
        if stream is None:
            closed.append(number)
    return closed


def _needed_streams(p, options, closed):
    """The run refused where it reads or writes a standard stream that is
    closed."""
    if options.input == "-" and 0 in closed:
        p.error("argument --input: - is %s, which is closed" % STREAMS[0])
    if options.output == "-" and 1 in closed:
        p.error("argument --output: - (the default) is %s, which is closed" % STREAMS[1])


def _format(p, options):
    """The format of the run's output: --format's, else the output name's
    (None for neither).  Names and formats that cannot be honoured are
    refused: another format than --format's, NetCDF for anything but a
    grid, a compression this Python lacks."""
    try:
        form = output.destination(options.output, options.format).form
    except output.Refused as refused:
        p.error("argument --output: %s" % refused)
    if form == "netcdf" and options.grid is None:
        p.error("argument --output: %s names NetCDF, which is written for a grid only"
                % options.output)
    return form


def _run(p, options):
    if options.time == POLES:
        return _poles(p, options)
    if options.input is not None:
        if options.time is not None or options.grid is not None:
            p.error("--input takes no TIME, LAT, LON or --grid")
        return _file(p, options, _model(p, options.model))
    if options.time is None:
        p.error("give TIME LAT LON, TIME --grid LATS LONS, or --input FILE (see --help)")
    if options.grid is not None:
        if options.lat is not None:
            p.error("--grid takes TIME alone, not LAT and LON")
        chosen = _model(p, options.model)
        return _grid(p, options, chosen, _time(p, options.time, chosen))
    if options.lon is None:
        p.error("a point needs TIME, LAT and LON")
    chosen = _model(p, options.model)
    lat, lon = _coordinate(p, "lat", options.lat), _coordinate(p, "lon", options.lon)
    if not -90.0 <= lat <= 90.0:
        p.error("argument lat: %s is not within -90 to 90" % options.lat)
    return _point(p, options, chosen, _time(p, options.time, chosen), lat, lon)


def _quantities(p, options, chosen):
    """The Quantities of the run: --uncertainty refused for a model without
    an error model, --blackout nan for one without zones."""
    if options.uncertainty and chosen.uncertainty is None:
        p.error("argument --uncertainty: %s has no error model (the built-in World Magnetic "
                "Models have one)" % _named(chosen))
    wanted = points.quantities(chosen, options.uncertainty, options.blackout, _extras(p, options))
    if options.blackout == "nan" and not wanted.zones:
        p.error("argument --blackout: %s has no blackout zone (a World Magnetic Model's)"
                % _named(chosen))
    return wanted


def _extras(p, options):
    """The groups of _extras asked for, (Group, setting) pairs, in the
    table's order; a stop height of --trace refused where it reaches into
    the core."""
    wanted = []
    for option, group in extras.GROUPS.items():
        given = getattr(options, option)      # (True: given without a value)
        if given is False or given is None:
            continue
        setting = None if given is True else given
        if setting is not None and checks.refused_positions(
                numpy.array([0.0, 90.0]), setting, 0.0, False, checks.WGS84_ELLIPSOID).any():
            p.error("argument --%s: %r km reaches into the Earth's core (within %.0f km of its "
                    "centre)" % (option, setting, checks.CORE_RADIUS))
        wanted.append((group, setting))
    return tuple(wanted)


def _named(chosen):
    """A model as messages name it: its name, and the file it was read
    from where it was (a file may take a built-in model's name)."""
    return chosen.name if chosen.path is None else "%s (from %s)" % (chosen.name, chosen.path)


def _model(p, name):
    """The Model of --model: a built-in name, or a coefficient file."""
    if name in tellusyn_array.MODELS:
        return tellusyn_array.model(name)
    if os.path.isfile(name):
        try:
            return tellusyn_array.load_model(name)
        except ValueError as error:
            p.error("argument --model: %s" % error)
    p.error("argument --model: unknown model %r: one of %s, or a coefficient file"
            % (name, ", ".join(tellusyn_array.MODELS)))


def _coordinate(p, name, value):
    try:
        number = float(value)
    except ValueError:
        number = float("nan")
    if math.isnan(number) or math.isinf(number):
        p.error("argument %s: %r is not a number of degrees" % (name, value))
    return number


def _now():
    """This moment, as a naive UTC datetime."""
    utc = getattr(datetime, "timezone", None)
    if utc is None:                     # Python 2
        return datetime.datetime.utcnow()
    return datetime.datetime.now(utc.utc).replace(tzinfo=None)


def _time(p, value, chosen):
    """(decimal year, the time as shown) of TIME, in the model's range."""
    if value == "now":
        moment = _now()
        year, shown = tellusyn_array.decimal_year(moment), moment.isoformat() + "Z"
    else:
        year, problem = points.decimal_year_of(value)
        if problem:
            p.error("argument time: %s" % problem)
        shown = value
    low, high = chosen.dates
    if not low <= year <= high:
        p.error("argument time: %s (%s) is outside %s's range, %.1f to %.1f"
                % (shown, checks.shown_outside(year, low, high), chosen.name, low, high))
    return year, shown


def _check_height(p, chosen, height, lats, what):
    """--height refused where it puts a point at the latitudes (geodetic,
    degrees) within the Earth's core, or past its centre."""
    ellipsoid = checks.WGS84_ELLIPSOID if chosen.kind == "wmm" else checks.IGRF_ELLIPSOID
    colat = numpy.subtract(90.0, lats, dtype=numpy.float64)
    if checks.refused_positions(colat, height, 0.0, False, ellipsoid).any():
        p.error("argument --height: %r km reaches into the Earth's core (within %.0f km of its "
                "centre) %s" % (height, checks.CORE_RADIUS, what))


def _warn(chosen, counts, what):
    """The warnings of a run, one line each on stderr."""
    if counts.extrapolated:
        _say("%s: warning: %d of %d %s are dated after %.1f, where %s is extrapolated and may be "
             "of reduced accuracy" % (PROG, counts.extrapolated, counts.points, what,
                                      chosen.warn_date, chosen.name))
    if counts.blackout:
        _say("%s: warning: %d of %d %s are in %s's blackout zone (H below %.0f nT), where a "
             "compass is unreliable" % (PROG, counts.blackout, counts.points, what, chosen.name,
                                        tellusyn_array.BLACKOUT_H))
    if counts.heights:
        _say("%s: warning: %d of %d %s are outside %s's heights, %.1f to %.1f km above the WGS84 "
             "ellipsoid, where its accuracy is not known" % (PROG, counts.heights, counts.points,
                                                           what, chosen.name, chosen.heights[0],
                                                           chosen.heights[1]))
    if counts.caution:
        _say("%s: warning: %d of %d %s are in %s's caution zone (H from %.0f to %.0f nT), where a "
             "compass may be unreliable" % (PROG, counts.caution, counts.points, what,
                                            chosen.name, tellusyn_array.BLACKOUT_H,
                                            tellusyn_array.CAUTION_H))


# A point.

def _point(p, options, chosen, when, lat, lon):
    year, shown = when
    _check_height(p, chosen, options.height, lat, "at the point")
    wanted = _quantities(p, options, chosen)
    if options.format is None:
        # a person reads the table: the uncertainties wherever there are some
        wanted = wanted._replace(uncertainty=chosen.uncertainty is not None)
    result, counts = points.evaluate(chosen, wanted, year, lat, lon, options.height)
    value = dict((name, float(getattr(result, name))) for name in wanted.names)
    if options.format is None:
        data = (_table(chosen, shown, year, lat, lon, options.height, value, options.blackout)
                + _extras_table(wanted.names, value)).encode("utf-8")
    else:
        point = points.Point(year, lat, lon, options.height, shown, options.lat, options.lon,
                             repr(options.height))
        data = (points.csv_header(wanted) if options.format == "csv" else b"") + \
            points.python_row(options.format, None, point, wanted.names,
                              [value[name] for name in wanted.names])
    with _output(options.output) as out:
        out.write(data)
    _warn(chosen, counts, "points")
    return 0


def _table(chosen, shown, year, lat, lon, height, value, blackout="keep"):
    """The elements of a point as a table a person reads: each column as
    wide as its widest cell, the values right-aligned.  value: {name: float}
    of the elements, and of the uncertainties (uX ... uD) and the zone
    where the model has them; blackout as --blackout."""
    uncertain = "uX" in value
    rows = [("Element", "Value", "Change per year") + (("Uncertainty",) if uncertain else ())]
    for name, meaning in NAMES:
        unit = points.unit(name)
        v, rate = value[name], value.get("d" + name)
        if math.isnan(v):
            cells = ("undefined" if name == "D" else "-", "-" if rate is not None else "")
        else:
            cells = (_cell(v, TABLE_DECIMALS[unit], unit),
                     "" if rate is None else _cell(rate, TABLE_DECIMALS[unit], unit + "/yr"))
        if uncertain:
            u = value.get("u" + name)
            cells += ("" if u is None else "-" if math.isnan(u) else
                      u"\u00b1 " + _cell(u, UNCERTAINTY_DECIMALS[unit], unit),)
        rows.append(("%-2s %s" % (name, meaning),) + cells)
    label = max(len(row[0]) for row in rows)
    least = TABLE_WIDTHS + ((len(rows[0][3]),) if uncertain else ())
    widths = [max([w] + [len(row[j + 1]) for row in rows]) for j, w in enumerate(least)]
    lines = ["Model     %s" % chosen.name,
             "Time      %s (decimal year %.6f, UTC)" % (shown, year),
             "Position  latitude %r, longitude %r (degrees, geodetic), height %r km"
             % (lat, lon, height)]
    zone = value.get(points.ZONE)
    if zone is not None:
        lines.append("Zone      %s" % ZONE_NAMES[int(zone)])
    lines.append("")
    lines += [_table_row(label, widths, row) for row in rows]
    notes = []
    if math.isnan(value["GV"]):
        notes.append("GV is given north of 55N and south of 55S only.")
    if blackout == "nan" and zone == 2:
        notes.append("D, its change, %sand GV are not given in the blackout zone (--blackout nan)."
                     % ("its uncertainty " if uncertain else ""))
    elif math.isnan(value["D"]):
        notes.append("D is undefined where H = 0, at a geomagnetic pole.")
    return "\n".join(lines + ([""] + notes if notes else [])) + "\n"


# The units of the extras' columns and the poles' as a table shows them.
TABLE_UNITS = {"degrees": "deg", "km": "km", "hours": "h", "A m^2": "A m^2"}


def _extras_table(names, value):
    """The extras' columns of a point (names: the run's columns, value:
    {name: float}) as rows of a table after the elements': a status by its
    meaning; "" where there are none."""
    shown = [name for name in names if name in extras.COLUMNS]
    if not shown:
        return ""
    width = max(len(name) for name in shown)
    rows = [("Coordinate", "Value")]
    for name in shown:
        column = extras.COLUMNS[name]
        v = value[name]
        if name in extras.FLAGS:
            cell = "%d %s" % (v, extras.FLAGS[name][int(v)])
        else:
            cell = "-" if math.isnan(v) else _cell(v, column.table_decimals,
                                                    TABLE_UNITS[column.unit])
        rows.append(("%-*s %s" % (width, name, column.long_name), cell))
    label = max(len(row[0]) for row in rows)
    widths = [max(len(row[1]) for row in rows)]
    return "\n" + "\n".join(_table_row(label, widths, row) for row in rows) + "\n"


def _table_row(label, widths, row):
    """A row of the table: its label, then each cell right-aligned in its
    column, three spaces between columns."""
    return ("%-*s %s" % (label, row[0], "   ".join("%*s" % (w, cell) for w, cell
                                                    in zip(widths, row[1:])))).rstrip()


def _cell(v, decimals, unit):
    """A value of the table with its unit, as '%.*f' writes it, but for the
    sign of a value that rounds to zero ("0.00", not "-0.00")."""
    return _shown_value("%%.%df" % decimals, v, unit)


def _shown_value(form, v, unit):
    """A value of a table in the form given ("%.2f", "%.3e"), with its
    unit: no sign on a value that rounds to zero."""
    written = form % v
    if float(written) == 0.0:
        written = written.lstrip("-")
    return "%s %s" % (written, unit)


# The poles.

# The command's name, in the place of a point's TIME.
POLES = "poles"
# The options a point, a file or a grid takes and the poles do not.
NOT_FOR_POLES = ("input", "grid", "columns", "delimiter", "uncertainty", "blackout",
                 "threads") + tuple(extras.GROUPS)


def _poles(p, options):
    """tellusyn-field poles TIME: the Poles of the model at a time, or at
    the decimal years of FIRST:LAST:STEP (a row each), as a table (one
    time, no --format), CSV or JSON."""
    for dest in NOT_FOR_POLES:
        if getattr(options, dest) != p.get_default(dest):
            p.error("argument --%s: not allowed with poles" % dest)
    if options.lat is None:
        p.error("poles needs TIME: a time, or decimal years FIRST:LAST:STEP")
    if options.lon is not None:
        p.error("poles takes one TIME, not %s and %s" % (options.lat, options.lon))
    chosen = _model(p, options.model)
    years, shown = _pole_times(p, options.lat, chosen)
    _check_height(p, chosen, options.height, numpy.array([-90.0, 90.0]), "at the poles")
    found = tellusyn_array.poles(years, model=chosen, height=options.height, invalid="nan")
    values = [numpy.asarray(getattr(found, name)).reshape(-1) for name in extras.POLE_NAMES]
    if options.format is None and years.ndim == 0:
        data = _poles_table(chosen, shown[0], float(years), options.height,
                            [float(v[0]) for v in values])
    else:
        data = _pole_rows(options.format or "csv", shown, options.height, values)
    with _output(options.output) as out:
        out.write(data.encode("utf-8"))
    count = len(shown)
    late = int(numpy.count_nonzero(tellusyn_array._extrapolated(chosen, years)))
    _warn(chosen, points.NO_COUNTS._replace(points=count, extrapolated=late), "times")
    lost = int(numpy.count_nonzero(numpy.isnan(values[0]) | numpy.isnan(values[2])))
    if lost:
        _say("%s: warning: %d of %d times have a dip pole that was not found (nan)"
             % (PROG, lost, count))
    return 0


def _pole_times(p, value, chosen):
    """(decimal years, their texts) of the poles' TIME: one time (an array
    of no dimension), or the decimal years FIRST:LAST:STEP, in the model's
    range."""
    parts = value.split(":")
    if len(parts) != 3 or None in [_decimal_of(part) for part in parts]:
        year, shown = _time(p, value, chosen)
        return numpy.array(year), [shown]
    try:
        axis = Axis(value)
    except argparse.ArgumentTypeError as error:
        p.error("argument time: %s" % str(error).replace("grid axis", "range of decimal years"))
    low, high = chosen.dates
    for year in (axis.values[0], axis.values[-1]):
        if not low <= year <= high:
            p.error("argument time: %s: %r is outside %s's range, %.1f to %.1f"
                    % (value, float(year), chosen.name, low, high))
    return axis.values, ["%.*f" % (axis.k, year) for year in axis.values]


def _pole_rows(form, shown, height, values):
    """The poles' rows at the times, CSV (a header first) or JSON lines."""
    columns = extras.POLE_COLUMNS * 2
    lines = [",".join(("time", "height") + extras.POLE_NAMES)] if form == "csv" else []
    for i, time in enumerate(shown):
        cells = [None if math.isnan(v[i]) else column.written % v[i]
                 for column, v in zip(columns, values)]
        if form == "csv":
            lines.append(",".join([points.csv_cell(time), repr(height)]
                                  + ["nan" if c is None else c for c in cells]))
        else:
            pairs = ['"time":%s' % json.dumps(time), '"height":%r' % height]
            pairs += ['"%s":%s' % (name, "null" if c is None else c)
                      for name, c in zip(extras.POLE_NAMES, cells)]
            lines.append("{" + ",".join(pairs) + "}")
    return "\n".join(lines) + "\n"


def _poles_table(chosen, shown, year, height, values):
    """The poles at a time as a table a person reads: a row for each, its
    value and its change per year."""
    rows = [("Pole or dipole", "Value", "Change per year")]
    count = len(extras.POLE_COLUMNS)
    for column, v, rate in zip(extras.POLE_COLUMNS, values[:count], values[count:]):
        unit = TABLE_UNITS[column.unit]
        rows.append((column.meaning,) + tuple(
            "-" if math.isnan(x) else _shown_value(column.shown, x, unit + suffix)
            for x, suffix in ((v, ""), (rate, "/yr"))))
    label = max(len(row[0]) for row in rows)
    widths = [max(len(row[j]) for row in rows) for j in (1, 2)]
    lines = ["Model     %s" % chosen.name,
             "Time      %s (decimal year %.6f, UTC)" % (shown, year),
             "Height    %r km above the WGS84 ellipsoid (the dip poles')" % height, ""]
    return "\n".join(lines + [_table_row(label, widths, row) for row in rows]) + "\n"


# A grid.

def _grid(p, options, chosen, when):
    year, shown = when
    lats, lons = options.grid
    if lats.values[0] < -90.0 or lats.values[-1] > 90.0:
        p.error("argument --grid: latitudes %s are not within -90 to 90" % lats.given)
    _check_height(p, chosen, options.height, lats.values, "at latitudes of the grid")
    per_job = max(1, GRID_JOB_POINTS // len(lons.values))
    wanted = _quantities(p, options, chosen)
    if options.format == "netcdf":
        return _netcdf(options, chosen, wanted, year, shown, lats, lons, per_job)
    form = options.format or "csv"
    context = (chosen, wanted, year, shown, options.height, lats, lons, form, per_job)
    total = points.NO_COUNTS
    with _output(options.output) as out:
        if form == "csv":
            out.write(points.csv_header(wanted))
        jobs = range(0, len(lats.values), per_job)
        rows = functools.partial(output.packed, out.compression, points.grid_rows)
        with contextlib.closing(_in_order(rows, context, jobs, options.threads)) as results:
            for data, counts in results:
                out.write_packed(data)
                total += counts
    _warn(chosen, total, "grid points")
    return 0


def _netcdf(options, chosen, wanted, year, shown, lats, lons, per_band):
    """The grid as a NetCDF file, written a band of latitudes at a time."""
    name = options.output
    try:
        grid = netcdf.Grid(name, chosen, wanted, year, shown, options.height, lats, lons)
    except netcdf.Missing:
        raise Failure("writing NetCDF (%s) needs netCDF4, which is not installed; write CSV "
                      "instead" % name)
    except EnvironmentError as error:
        with _output(name):         # Python's words, where it cannot make the file either
            pass                    # (HDF5 says "Permission denied" for a missing folder)
        raise Failure("cannot write %s: %s" % (name, error.strerror or error), BAD_ARGUMENTS)
    total = points.NO_COUNTS
    context = (chosen, wanted, year, options.height, lats, lons, per_band)
    try:
        with contextlib.closing(_in_order(netcdf.band, context, range(0, len(lats.values),
                                                                      per_band),
                                          options.threads)) as results:
            for data, counts in results:
                grid.append(data)
                total += counts
    except RuntimeError as error:       # netCDF4's, of the library's failures
        raise Failure("cannot write NetCDF (%s): %s" % (name, error))
    finally:
        grid.close()
    _warn(chosen, total, "grid points")
    return 0


# A file.

# The names a file's carried columns cannot take besides the output's own
# columns: JSON's keys of every kind of line.
RESERVED = {"csv": (), "json": ("line", "error", "comment", "header")}


def _file(p, options, chosen):
    given = _input(p, options)
    name = given.name
    if "-" not in (options.input, options.output) and os.path.exists(options.output) \
            and os.path.samefile(options.input, options.output):
        p.error("argument --output: %s is the input file" % options.output)
    form = options.format or "csv"
    wanted = _quantities(p, options, chosen)
    reserved = wanted.names + RESERVED[form]
    columns = None
    if options.columns is not None:
        try:
            columns = points.named_columns(options.columns, reserved)
        except ValueError as error:
            p.error("argument --columns: %r %s" % (",".join(options.columns), error))
    context = (chosen, wanted, form, options.height)
    bad, total = 0, points.NO_COUNTS
    try:
        read = points.blocks(given.stream, given.whole_blocks)
        try:
            layout, ahead = _layout(read, options.delimiter, columns, reserved)
        except points.HeaderError as error:
            raise Failure("%s: %s" % (name, error), BAD_ARGUMENTS)
        jobs = ((first, block, overlong, layout) for first, block, overlong
                in itertools.chain(ahead, read))
        with _output(options.output) as out, _progress(given.size, name) as bar, \
                contextlib.closing(_in_order(points.file_block, context, jobs,
                                             options.threads, given.streamed)) as results:
            told = _BadLines(name, bar)
            for data, errors, counts, consumed, first_good in results:
                if told.block(errors, first_good):
                    first_block = next((block for _, block, _ in ahead if block), b"")
                    raise Failure("%s: stopped: the first %d lines of points are all bad (line %d: "
                                  "%s); %s" % ((name, LEADING_BAD) + told.held[0] + (
                                      points.looks_like(first_block, layout.delimiter),)),
                                  BAD_ARGUMENTS)
                out.write(data)
                out.flush()
                total += counts
                bar.update(consumed)
            bad = told.end()
    except compressed.Unreadable as error:
        raise Failure("%s: %s" % (name, error))
    finally:
        given.stream.close()
    _warn(chosen, total, "points")
    if total.points == 0 and not bad:
        what = "only a header" if layout is not None and layout.header else "no points"
        _say("%s: %s: nothing to evaluate (%s)" % (PROG, name, what))
        return FAILED
    return FAILED if bad else 0


# Bad lines: LEADING_BAD of them before any point stop a run (the file is
# not what it was taken for); after that, the first TOLD_BAD are told on
# stderr, and the others counted.
LEADING_BAD = 20
TOLD_BAD = 100


class _BadLines(object):
    """The bad lines of a file, told on stderr as the run goes (through the
    progress bar): held while no line has been a point, then told up to
    TOLD_BAD."""

    def __init__(self, name, bar):
        self.name, self.bar = name, bar
        self.held, self.started, self.count = [], False, 0

    def block(self, errors, first_good):
        """Takes the errors of the next block (whose first point is on line
        first_good, or None): whether LEADING_BAD lines before any point
        have now been bad."""
        if not self.started:
            leading = [e for e in errors if first_good is None or e[0] < first_good]
            self.held += leading
            if len(self.held) >= LEADING_BAD:
                return True
            if first_good is None:
                return False
            self.started = True
            errors, self.held = self.held + errors[len(leading):], []
        self._say(errors)
        return False

    def _say(self, errors):
        for line, message in errors:
            self.count += 1
            if self.count <= TOLD_BAD:
                self.bar.say("%s: %s: line %d: %s" % (PROG, self.name, line, message))

    def end(self):
        """The number of bad lines, the held ones told and the others
        counted."""
        self._say(self.held)
        if self.count > TOLD_BAD:
            self.bar.say("%s: %s: %d bad lines in all, the first %d told above (each is marked "
                         "in the output)" % (PROG, self.name, self.count, TOLD_BAD))
        return self.count


def _layout(read, delimiter, columns, reserved):
    """The Layout of a file, from its first blocks (read from the
    iterator of blocks, and given back with it), before any is worked: a
    header that cannot be used is refused before anything is written."""
    ahead = []
    for first, block, overlong in read:
        ahead.append((first, block, overlong))
        if block is not None:
            layout = points.layout_of(block, first, delimiter, columns, reserved)
            if layout is not None:
                return layout, ahead
    return None, ahead


# --input opened: its stream (decompressed), name for messages, size in
# bytes for the progress bar (None where unknown: not a regular file, or
# compressed), whether it is streamed (not a regular file: its lines may
# take their time to come), and whether it is read in whole blocks (a
# regular file, or compressed), not as soon as something is there.
Input = collections.namedtuple("Input", "stream name size streamed whole_blocks")


def _input(p, options):
    """The Input of --input (- for stdin, left open)."""
    if options.input == "-":
        source, name = io.open(sys.stdin.fileno(), "rb", closefd=False), "<stdin>"
    else:
        try:
            source, name = io.open(options.input, "rb"), options.input
        except EnvironmentError as error:
            p.error("argument --input: cannot read %s: %s"
                    % (options.input, error.strerror or error))
    status = os.fstat(source.fileno())
    regular = stat.S_ISREG(status.st_mode)
    try:
        stream, kind = compressed.opened(source)
    except compressed.Unreadable as error:
        source.close()
        raise Failure("%s: %s" % (name, error), BAD_ARGUMENTS)
    return Input(stream, name, status.st_size if regular and kind is None else None, not regular,
                 regular or kind is not None)


class _Progress(object):
    """A tqdm bar of bytes on stderr, where stderr is a terminal and tqdm
    is installed; lines said meanwhile are written above it."""

    def __init__(self, size, name):
        self.bar = None
        if hasattr(sys.stderr, "isatty") and sys.stderr.isatty():
            try:
                import tqdm
            except ImportError:
                return
            tqdm.tqdm.monitor_interval = 0      # no thread of its own (the workers are forked)
            self.bar = tqdm.tqdm(total=size, unit="B", unit_scale=True, unit_divisor=1024,
                                 file=sys.stderr, desc=name, leave=False)

    def update(self, consumed):
        if self.bar is not None:
            self.bar.update(consumed)

    def say(self, line):
        if self.bar is None:
            _say(line)
        else:
            self.bar.write(line, file=sys.stderr)

    def close(self):
        if self.bar is not None:
            self.bar.close()


@contextlib.contextmanager
def _progress(size, name):
    bar = _Progress(size, name)
    try:
        yield bar
    finally:
        bar.close()


def _output(name):
    """The _output.Output of --output (stdout for -), compressed
    as its name says: a context, closed (or flushed) at the end."""
    try:
        return output.opened(output.destination(name, None), sys.stdout)
    except EnvironmentError as error:
        raise Failure("cannot write %s: %s" % (name, error.strerror or error), BAD_ARGUMENTS)


# Workers.

_CONTEXT = [None]           # in a worker: what its run's jobs share


def _cores():
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:     # Python 2
        import multiprocessing
        return multiprocessing.cpu_count()


def _in_order(function, context, inputs, workers=None, streamed=False):
    """function(context, input) of each input, a tuple whose first item is
    bytes, yielded in order: in worker processes (workers, default one per
    core; at most 2 * workers inputs ahead of the caller) where there are
    two inputs or more, else here; for streamed inputs (which may take
    their time to come) the first is computed here at once.  A worker
    leaves the bytes in a file of the run's spool folder: the results'
    bytes are most of the data, and one pipe back for all of them would be
    the bottleneck."""
    inputs = iter(inputs)
    if streamed:
        for value in itertools.islice(inputs, 1):
            yield function(context, value)
    head = list(itertools.islice(inputs, 2))
    workers = workers or _cores()
    pool = _pool(workers, context) if workers > 1 and len(head) > 1 else None
    if pool is None:
        for value in itertools.chain(head, inputs):
            yield function(context, value)
        return
    pending = collections.deque()
    spool = tempfile.mkdtemp(prefix="tellusyn-field.")
    try:
        for value in itertools.chain(head, inputs):
            pending.append(pool.apply_async(_job, (function, value, spool)))
            if len(pending) >= 2 * workers:
                yield _result(pending.popleft())
        while pending:
            yield _result(pending.popleft())
    except GeneratorExit:
        # The caller stopped early: the jobs under way are let finish, since
        # a worker ended while it sends its result can leave the pool's
        # reader of results waiting for the rest, and terminate() with it.
        pool.close()
        for job in pending:
            job.wait()
        raise
    finally:
        pool.terminate()
        pool.join()
        shutil.rmtree(spool, ignore_errors=True)


def _pool(workers, context):
    """A pool of worker processes holding context, or None where the
    system has none to give (the jobs then run here)."""
    import multiprocessing
    for stream in (sys.stdout, sys.stderr):
        if stream is not None:          # (None: closed when the tool started)
            stream.flush()
    try:
        if hasattr(multiprocessing, "get_context") and \
                "fork" in multiprocessing.get_all_start_methods():
            multiprocessing = multiprocessing.get_context("fork")
        return multiprocessing.Pool(workers, initializer=_install, initargs=(context,))
    except (OSError, ImportError):
        return None


def _install(context):
    """A worker's start: the context kept, Ctrl-C left to the parent."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _CONTEXT[0] = context


def _job(function, value, spool):
    """A job run in a worker: its result, the bytes left in the spool."""
    result = function(_CONTEXT[0], value)
    handle, path = tempfile.mkstemp(dir=spool)
    with os.fdopen(handle, "wb") as spooled:
        spooled.write(result[0])
    return (path,) + tuple(result[1:])


def _result(pending):
    """The result of a job run in a worker, its bytes taken back."""
    while not pending.ready():      # waits that Ctrl-C interrupts, on Python 2 too
        pending.wait(0.1)
    result = pending.get()
    with open(result[0], "rb") as spooled:
        data = spooled.read()
    os.remove(result[0])
    return (data,) + tuple(result[1:])
