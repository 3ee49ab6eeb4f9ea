/*
 * Squares the side, so the sign of the argument does not affect the area.
 */
#include "shapes.h"
double square_area(double side) { return side * side; }
