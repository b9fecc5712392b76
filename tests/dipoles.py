"""Small dipole models for the tests of the poles and the dipole
coordinates: .COF files of degree 1 or 2, written into a folder."""
import os

import tellusyn_array

END = "9" * 48 + "\n"


def dipole_model(folder, name, rows, epoch=2025.0):
    """The model of a .COF file of rows (n, m, g, h, gdot, hdot), loaded."""
    path = os.path.join(str(folder), name + ".COF")
    with open(path, "w") as f:
        f.write("    %.1f            %s        01/01/2025\n" % (epoch, name.upper()))
        for row in rows:
            f.write("%3d%3d%10.1f%10.1f%11.1f%11.1f\n" % row)
        f.write(END + END)
    return tellusyn_array.load_model(path)


# An axial dipole (g10 alone), and a tilted one (g10, g11, h11), with
# secular variation.
AXIAL = [(1, 0, -30000.0, 0.0, 10.0, 0.0), (1, 1, 0.0, 0.0, 0.0, 0.0)]
TILTED = [(1, 0, -29000.0, 0.0, 12.0, 0.0), (1, 1, -2000.0, 5000.0, 9.0, -20.0)]
