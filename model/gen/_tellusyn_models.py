"""What a model's coefficients (a Coefficients of _tellusyn_files) make of
it: its description, the one the registry of built-in models holds
(model/tables/registry.h, written by gen_registry.py) and the one
tellusyn_array.load_model gives a file it reads.

    description(coefficients) -> dict(kind, degree, degree_from,
        early_degree, sv_degree, epochs, dates, warn_date, heights)

The dates a model serves follow from its epochs, here and nowhere else:

  kind "igrf": main-field epochs every 5 years from 1900.0 to E, the
    secular variation for E to E + 5.  Dates 1900.0 to E + 10 are
    accepted (both included); those after E + 5 are extrapolation years,
    which draw a warning.  Degree 13 from 2000.0, degree 10 before.
  kind "wmm": one epoch T0 with linear secular variation; dates T0 to
    T0 + 5, no extrapolation years (warn_date is the last date accepted).
    Published for heights HEIGHTS.

Runs on Python 2.7 and 3.
"""
from __future__ import division

from _tellusyn_files import IGRF_DEGREE13_EPOCH

__all__ = ["description", "WMM_HEIGHTS"]

# years: the span of a model's secular variation after its last epoch, and
# for an IGRF generation the extrapolation years after that.
SV_YEARS = 5.0
EXTRAPOLATION_YEARS = 5.0
IGRF_EARLY_DEGREE = 10          # the degree before IGRF_DEGREE13_EPOCH
# km above the WGS84 ellipsoid: the heights WMM2025 and WMMHR2025 are
# published for (their reports: -1 km to 850 km), taken for every model of
# the kind.
WMM_HEIGHTS = (-1.0, 850.0)


def description(c):
    """The description of the model whose coefficients are c (kind "igrf"
    or "wmm"): its kind, degrees, epochs (decimal years), accepted dates
    (first, last), warning date and heights (km, or None)."""
    if c.kind == "igrf":
        last = c.last_epoch
        return dict(kind="igrf", degree=c.degree, degree_from=IGRF_DEGREE13_EPOCH,
                    early_degree=IGRF_EARLY_DEGREE, sv_degree=c.sv_degree, epochs=tuple(c.epochs),
                    dates=(c.epochs[0], last + SV_YEARS + EXTRAPOLATION_YEARS),
                    warn_date=last + SV_YEARS, heights=None)
    return dict(kind="wmm", degree=c.degree, degree_from=None, early_degree=None,
                sv_degree=c.sv_degree, epochs=(c.epoch,), dates=(c.epoch, c.epoch + SV_YEARS),
                warn_date=c.epoch + SV_YEARS, heights=WMM_HEIGHTS)
