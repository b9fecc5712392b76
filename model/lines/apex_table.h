// The interpolation of the table of Quasi-Dipole coordinates
// (tellusyn_array._apex_table): cubic Lagrange polynomials on the four
// nearest nodes of each of a grid's three axes (docs/apex-coordinates.md,
// "The table"), the 64 nodes' unit vectors of the QD position weighted and
// summed, then turned back into the QD latitude and longitude.
#ifndef TELLUSYN_APEX_TABLE_H
#define TELLUSYN_APEX_TABLE_H

#include <stddef.h>

// A table's grid and nodes.  The nodes are C-ordered (first, second,
// height, component): u[((i * second_nodes + j) * height_nodes + k) * 3 + c]
// is component c of the unit vector (cos qlat cos qlon, cos qlat sin qlon,
// sin qlat) at node (i, j, k), whose coordinates are origin + step * index
// on each axis.  On a sphere grid the first axis is the geodetic latitude
// from -90 and the second the longitude over a whole turn (360 degrees, of
// second_nodes nodes, an even count): the second axis wraps, and the rows
// beyond a geographic pole are those of its other side (latitude 90 + d at
// lon is 90 - d at lon + 180).  On a plane grid both axes end: a point is
// served where the nodes on either side of it, two each way, are in the
// grid.  On both, the height's cell is the nearest with two nodes each
// way (the first and last cells' points are extrapolated from the
// neighbouring one).
struct ApexTableGrid {
    const double *u;
    ptrdiff_t first_nodes, second_nodes, height_nodes;
    double first_origin, first_step, second_origin, second_step, height_origin, height_step;
    bool sphere;
};

// The QD latitude and longitude (degrees) at each of the n points (the
// first and second coordinates, degrees, and the height, km): NaN where a
// node of the stencil is NaN or the point is outside the grid.  Each
// component is the sum of the 64 products weight * node in the order of
// the stencil's nodes (first axis outermost, height innermost), each
// weight (w_first * w_second) * w_height, and
//   qlat = atan2(u_z, hypot(u_x, u_y)) * (180 / pi),
//   qlon = atan2(u_y, u_x) * (180 / pi).
// Reentrant.
void apex_table_interpolate(const ApexTableGrid &grid, ptrdiff_t n, const double *first,
                            const double *second, const double *height, double *qlat,
                            double *qlon);

#endif
