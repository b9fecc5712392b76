/* The header of earlier releases, which declared igrf12syn_ alone: it now
 * declares the routines of every generation (igrf.h). */
#ifndef TELLUSYN_IGRF12_H
#define TELLUSYN_IGRF12_H

#include "igrf.h"

#endif
