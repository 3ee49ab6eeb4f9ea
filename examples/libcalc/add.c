/*
 * Adds two ints for the demo program; the sum has to fit in an int.
 */
#include "calc.h"

int add(int a, int b) { return a + b; }
