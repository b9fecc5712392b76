// The table's interpolation (apex_table.h), in the operations and order of
// its plain transcription (tests/test_apex_table.py): each weight and sum
// one IEEE double operation, as written.
#include "floating_point.h"

#include "apex_table.h"

#include <math.h>

namespace {

// Degrees in a turn, and per radian (as NumPy's and Python's degrees()).
const double TURN = 360.0;
const double DEGREES_PER_RADIAN = 180.0 / 3.14159265358979323846;

// The cubic Lagrange weights of the nodes -1, 0, 1, 2 at t.
void weights(double t, double w[4])
{
    w[0] = -t * (t - 1.0) * (t - 2.0) / 6.0;
    w[1] = (t + 1.0) * (t - 1.0) * (t - 2.0) / 2.0;
    w[2] = -(t + 1.0) * t * (t - 2.0) / 2.0;
    w[3] = (t + 1.0) * t * (t - 1.0) / 6.0;
}

// x modulo TURN in [0, TURN], as Python's and NumPy's % of floats: the
// remainder takes the divisor's sign, and a remainder of 0 is +0.
double turn_modulo(double x)
{
    double r = fmod(x, TURN);
    if (r != 0.0 && r < 0.0)
        r += TURN;
    return r == 0.0 ? 0.0 : r;
}

// The first node of the height's cell, clamped to [1, nodes - 3], and t.
ptrdiff_t height_cell(const ApexTableGrid &grid, double height, double &t)
{
    const double z = (height - grid.height_origin) / grid.height_step;
    double first = floor(z);
    const double last = static_cast<double>(grid.height_nodes - 3);
    first = first < 1.0 ? 1.0 : first > last ? last : first;
    t = z - first;
    return static_cast<ptrdiff_t>(first);
}

// The 16 columns (first * second_nodes + second) of a point's stencil,
// and the fractions of its cell, or false outside the grid.
bool columns(const ApexTableGrid &grid, double a, double b, ptrdiff_t column[16], double &ta,
             double &tb)
{
    const ptrdiff_t rows = grid.first_nodes, count = grid.second_nodes;
    const double y = (a - grid.first_origin) / grid.first_step;
    if (grid.sphere) {
        const double x = turn_modulo(b - grid.second_origin) / grid.second_step;
        if (!(y >= 0.0 && y <= static_cast<double>(rows - 1) && x >= 0.0
              && x <= static_cast<double>(count)))
            return false;
        const double i0 = floor(y), j0 = floor(x);
        ta = y - i0;
        tb = x - j0;
        for (int p = 0; p < 4; ++p) {
            ptrdiff_t row = static_cast<ptrdiff_t>(i0) + p - 1;
            ptrdiff_t shift = 0;
            if (row < 0 || row > rows - 1) {
                row = row < 0 ? -row : 2 * (rows - 1) - row;
                shift = count / 2;
            }
            for (int q = 0; q < 4; ++q) {
                ptrdiff_t c = (static_cast<ptrdiff_t>(j0) + q - 1 + shift) % count;
                column[p * 4 + q] = row * count + (c < 0 ? c + count : c);
            }
        }
        return true;
    }
    const double x = (b - grid.second_origin) / grid.second_step;
    if (!(y >= 1.0 && y < static_cast<double>(rows - 2) && x >= 1.0
          && x < static_cast<double>(count - 2)))
        return false;
    const double i0 = floor(y), j0 = floor(x);
    ta = y - i0;
    tb = x - j0;
    for (int p = 0; p < 4; ++p)
        for (int q = 0; q < 4; ++q)
            column[p * 4 + q] = (static_cast<ptrdiff_t>(i0) + p - 1) * count
                                + static_cast<ptrdiff_t>(j0) + q - 1;
    return true;
}

}  // namespace

void apex_table_interpolate(const ApexTableGrid &grid, ptrdiff_t n, const double *first,
                            const double *second, const double *height, double *qlat,
                            double *qlon)
{
    const ptrdiff_t heights = grid.height_nodes;
    for (ptrdiff_t m = 0; m < n; ++m) {
        ptrdiff_t column[16];
        double ta, tb, tk;
        if (!columns(grid, first[m], second[m], column, ta, tb) || height[m] != height[m]) {
            qlat[m] = qlon[m] = NAN;
            continue;
        }
        const ptrdiff_t k0 = height_cell(grid, height[m], tk);
        double wa[4], wb[4], wk[4];
        weights(ta, wa);
        weights(tb, wb);
        weights(tk, wk);
        double s[3] = {0.0, 0.0, 0.0};
        for (int p = 0; p < 4; ++p)
            for (int q = 0; q < 4; ++q) {
                const double w = wa[p] * wb[q];
                const double *node = grid.u + (column[p * 4 + q] * heights + k0 - 1) * 3;
                for (int k = 0; k < 4; ++k, node += 3) {
                    const double weight = w * wk[k];
                    if (p == 0 && q == 0 && k == 0) {
                        s[0] = weight * node[0];
                        s[1] = weight * node[1];
                        s[2] = weight * node[2];
                    } else {
                        s[0] += weight * node[0];
                        s[1] += weight * node[1];
                        s[2] += weight * node[2];
                    }
                }
            }
        qlat[m] = atan2(s[2], hypot(s[0], s[1])) * DEGREES_PER_RADIAN;
        qlon[m] = atan2(s[1], s[0]) * DEGREES_PER_RADIAN;
    }
}
