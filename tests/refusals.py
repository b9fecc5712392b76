"""The results field gives with invalid="nan" where some positions are
refused: NaN at those (as _checks judges them, tested on its own
in test_checks.py), the model's own elsewhere."""
import numpy

from tellusyn_array import _checks
import tellusyn_array


def refused_as_nan(results, model, geocentric, alt, colat, elong):
    """The results (arrays of the inputs' broadcast shape), NaN where the
    model (a name or a Model) refuses the position."""
    chosen = model if isinstance(model, tellusyn_array.Model) else tellusyn_array.model(model)
    refused = _checks.refused_positions(colat, alt, elong, geocentric, chosen.ellipsoid)
    return [numpy.where(refused, numpy.nan, r) for r in results]
