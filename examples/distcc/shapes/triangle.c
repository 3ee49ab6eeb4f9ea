/*
 * Halves base times height in floating point, so an odd product keeps its half.
 */
#include "shapes.h"
double triangle_area(double base, double height) { return base * height / 2; }
