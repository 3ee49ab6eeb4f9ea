/*
 * Computes a circle's area from its radius, with pi written out to 14 decimals.
 */
#include "shapes.h"
double circle_area(double r) { return 3.14159265358979 * r * r; }
