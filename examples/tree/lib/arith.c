/*
 * Supplies the addition and multiplication that the evaluator calls for each '+' and '*'.
 */
#include "calc.h"

int calc_add(int a, int b) { return a + b; }
int calc_mul(int a, int b) { return a * b; }
