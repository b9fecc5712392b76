"""The IGRF-12 field at well-known places and dates, and three world maps.

Prints x, y, z, f (nT, or nT/year for the secular variation) with the
elements users read: declination D and inclination I (degrees) and the
horizontal intensity H (nT).  Then draws, if matplotlib is available, maps of
the total intensity F and the declination D at 2015.0 and of the yearly
change of F over 2015-2020 into docs/ (or the folder given), and prints a
digest of the maps' values: it is the same on every interpreter.

Usage: demo.py [--no-maps] [--maps FOLDER]
"""
from __future__ import division, print_function

import hashlib
import math
import os
import struct
import sys
import time

import numpy

import tellusyn

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOCS = os.path.join(ROOT, "docs")
GEODETIC, GEOCENTRIC = 1, 2
MAIN, SECULAR = 0, 1

# (name, latitude, east longitude): observatories (IAGA codes), poles, equator
PLACES = [
    ("Niemegk NGK", 52.072, 12.675),
    ("Kakioka KAK", 36.232, 140.186),
    ("Boulder BOU", 40.137, -105.237),
    ("Hermanus HER", -34.425, 19.225),
    ("Equator 0E", 0.0, 0.0),
    ("North Pole", 90.0, 0.0),
    ("South Pole", -90.0, 0.0),
]


def elements(x, y, z):
    """Declination D and inclination I in degrees, horizontal intensity H."""
    h = math.hypot(x, y)
    return math.degrees(math.atan2(y, x)), math.degrees(math.atan2(z, h)), h


def row(label, date, mode, itype, alt, lat, elong):
    x, y, z, f = tellusyn.igrf12syn(mode, date, itype, alt, 90.0 - lat, elong)
    d, i, h = elements(x, y, z)
    line = "%-15s %7.1f %-3s %-5s %10.1f %10.1f %10.1f %10.1f" % (
        label, date, "SV" if mode == SECULAR else "MF",
        "gdet" if itype == GEODETIC else "gcen", x, y, z, f)
    if f == 1.0e8:
        line += "  refused"
    elif mode == MAIN:
        line += " %8.2f %7.2f %9.1f" % (d, i, h)
    print(line)
    sys.stdout.flush()


def print_table():
    print("%-15s %7s %-3s %-5s %10s %10s %10s %10s %8s %7s %9s" % (
        "place", "date", "", "input", "x", "y", "z", "f", "D deg", "I deg", "H nT"))
    print("Main field (nT) at the surface, geodetic:")
    for name, lat, elong in PLACES:
        for date in (1900.0, 1965.0, 2015.0):
            row(name, date, MAIN, GEODETIC, 0.0, lat, elong)
    print("Secular variation (nT/year) at 2017.0, geodetic:")
    for name, lat, elong in PLACES[:4]:
        row(name, 2017.0, SECULAR, GEODETIC, 0.0, lat, elong)
    print("Geocentric input: radius 6771.2 km (a satellite at about 400 km), 2015.0:")
    for name, lat, elong in PLACES[:4]:
        row(name, 2015.0, MAIN, GEOCENTRIC, 6771.2, lat, elong)
    print("After 2020.0 the model extrapolates, with a warning:")
    row("Niemegk NGK", 2024.5, MAIN, GEODETIC, 0.0, 52.072, 12.675)
    print("Outside 1900.0-2025.0 the date is refused (f = 1.0e8):")
    row("Niemegk NGK", 2030.0, MAIN, GEODETIC, 0.0, 52.072, 12.675)


def grids():
    """F and D at 2015.0 and dF/dt over 2015-2020 on a 1-degree grid."""
    lats = [float(lat) for lat in range(-90, 91)]
    lons = [float(lon) for lon in range(-180, 181)]
    igrf = tellusyn.igrf12syn
    f_map, d_map, rate_map = [], [], []
    start = time.time()
    for lat in lats:
        colat = 90.0 - lat
        f_row, d_row, rate_row = [], [], []
        for lon in lons:
            x, y, z, f = igrf(MAIN, 2015.0, GEODETIC, 0.0, colat, lon)
            f_row.append(f)
            d_row.append(math.degrees(math.atan2(y, x)))
            # Rate of F at mid-interval: (x dx/dt + y dy/dt + z dz/dt) / F.
            x, y, z, f = igrf(MAIN, 2017.5, GEODETIC, 0.0, colat, lon)
            dx, dy, dz, _ = igrf(SECULAR, 2017.5, GEODETIC, 0.0, colat, lon)
            rate_row.append((x * dx + y * dy + z * dz) / f)
        f_map.append(f_row)
        d_map.append(d_row)
        rate_map.append(rate_row)
    seconds = time.time() - start
    calls = 3 * len(lats) * len(lons)
    print("Grid: %d calls in %.2f s, %.0f calls per second" % (calls, seconds, calls / seconds))
    digest = hashlib.sha256()
    for values in f_map + d_map + rate_map:
        digest.update(struct.pack("<%dd" % len(values), *values))
    print("Grid values, sha256 of their bits: %s" % digest.hexdigest())
    return lats, lons, f_map, d_map, rate_map


def draw_maps(pyplot, folder, lats, lons, f_map, d_map, rate_map):
    maps = [
        ("igrf12_F_2015.png", "Total intensity F at 2015.0 (nT)", f_map,
         range(22000, 68000, 2000), "viridis", None),
        ("igrf12_D_2015.png", "Declination D at 2015.0 (degrees); agonic line in black", d_map,
         range(-60, 61, 5), "RdBu_r", 0.0),
        ("igrf12_dFdt_2015_2020.png", "Yearly change of F, 2015-2020 (nT/year)", rate_map,
         range(-150, 151, 10), "PuOr_r", 0.0),
    ]
    if not os.path.isdir(folder):
        os.makedirs(folder)
    for name, title, values, levels, colours, zero in maps:
        figure, axes = pyplot.subplots(figsize=(11, 5.6))
        filled = axes.contourf(lons, lats, values, levels=list(levels), cmap=colours, extend="both")
        axes.contour(lons, lats, values, levels=list(levels), colors="k", linewidths=0.3)
        if zero is not None:
            # Where D jumps from +180 to -180 it does not pass through 0:
            # leave such cells out of the zero line.
            masked = numpy.ma.masked_where(numpy.abs(values) > 90.0, values)
            axes.contour(lons, lats, masked, levels=[zero], colors="k", linewidths=1.8)
        figure.colorbar(filled, ax=axes, shrink=0.85)
        axes.set_title(title)
        axes.set_xlabel("east longitude (degrees)")
        axes.set_ylabel("geodetic latitude (degrees)")
        axes.set_xticks(range(-180, 181, 60))
        axes.set_yticks(range(-90, 91, 30))
        axes.grid(True, linewidth=0.3, alpha=0.5)
        path = os.path.join(folder, name)
        figure.savefig(path, dpi=80, bbox_inches="tight")
        pyplot.close(figure)
        print("wrote %s" % os.path.relpath(path, ROOT))


def main(argv):
    print_table()
    if "--no-maps" in argv:
        return 0
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as pyplot
    except ImportError as error:
        print("Maps skipped: matplotlib could not be imported (%s)." % error)
        return 0
    folder = argv[argv.index("--maps") + 1] if "--maps" in argv else DOCS
    draw_maps(pyplot, folder, *grids())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
