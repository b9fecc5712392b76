"""The models tellusyn builds in: one line each, the file of data/ its
table is generated from and the sha256 of that file.  Every other fact of
a built-in model (kind, degrees, epochs, dates) is read from the file
itself, and its error model, where one is published, from UNCERTAINTIES;
gen_registry.py writes them all into model/tables/registry.h, and
the table generators (gen_coefficients.py, gen_wmm.py) refuse a file
whose sha256 is not the one here.

Adding a model: its file in data/, a line here, and make tables (an IGRF
generation also takes its name in the Makefile's GENERATIONS, which make
tables generates the tables of).
"""


class Builtin(object):
    def __init__(self, name, label, data, sha256, also=(), pinned="the published file's"):
        self.name = name            # "igrf14": its ufuncs' and tables' prefix
        self.label = label          # "IGRF-14"
        self.data = data            # its file in data/
        self.sha256 = sha256        # that file's sha256
        self.sha256s = (sha256,) + tuple(also)   # every release of it accepted
        self.pinned = pinned        # whose file the sha256 is, for messages


BUILTIN = [
    Builtin("igrf12", "IGRF-12", "igrf12coeffs.txt",
            "4212e508f39a545440cf59d7383db2b76437913c4af0d3c03fe2c1cb833d3128",
            pinned="the project's own file's"),
    Builtin("igrf13", "IGRF-13", "igrf13coeffs.txt",
            "460b8d8beb9b4df84febe4f0b639f0dd54dccfe8ff0970616287b015fa721425"),
    Builtin("igrf14", "IGRF-14", "igrf14coeffs.txt",
            "8f8d88403028fc4ee92c4f38d97b46e0a87e2cfc496045b43c9e26c1d6b0903c"),
    # NOAA NCEI's: the current WMM2025.COF (January 2025), and the first
    # published one (December 2024), whose header is spaced differently;
    # their coefficient lines are the same.
    Builtin("wmm2025", "WMM2025", "WMM2025.COF",
            "06791cd95faba7bdf4a709808f2715a53fe689b29c23b9886bc2196fa9b3eb13",
            also=("dfa8597825af4e0b87ff4198a5b4fb661b3c49f4cd090cd0164e0259b075582f",)),
    Builtin("wmmhr2025", "WMMHR2025", "WMMHR2025.COF",
            "8851d40e57a1d948cb56d49b837612844890a941f93a73846a122b6c1182d504"),
]
# The file of data/ with the error models of the models that publish one
# (the World Magnetic Models' one-sigma uncertainties): gen_registry.py
# reads it into the registry.
UNCERTAINTIES = "uncertainties.txt"
BUILTINS = dict((b.name, b) for b in BUILTIN)
