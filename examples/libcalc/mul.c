/*
 * Multiplies two ints for the demo program; the product has to fit in an int.
 */
#include "calc.h"

int mul(int a, int b) { return a * b; }
