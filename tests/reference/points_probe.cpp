// A test-only C entry to the field at many points (model/igrf_points.h), for the
// tests to reach through ctypes: generation 12, 13 or 14, the outputs
// (PointsOutputs: 0 main field, 1 secular variation) and geocentric as ints, and n, args and steps as a NumPy ufunc's inner loop receives
// them.
#include "../../model/floating_point.h"

#include <stddef.h>

#include "../../model/igrf_generations.h"
#include "../../model/igrf_points.h"

extern "C" void points_probe(int generation, int sv, int geocentric, ptrdiff_t n, char **args,
                             const ptrdiff_t *steps)
{
    const Generation &g = generation == 12 ? IGRF12 : generation == 13 ? IGRF13 : IGRF14;
    field_at_points(g, static_cast<PointsOutputs>(sv), geocentric != 0, n, args, steps);
}
