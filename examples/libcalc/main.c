/*
 * Prints the sum and product of two integers from the command line, with 6 and 7 used for missing
 * ones.
 */
#include <stdio.h>
#include <stdlib.h>

#include "calc.h"

int main(int argc, char** argv) {
  int a = argc > 1 ? atoi(argv[1]) : 6;
  int b = argc > 2 ? atoi(argv[2]) : 7;
  printf("%d + %d = %d, %d * %d = %d\n", a, b, add(a, b), a, b, mul(a, b));
  return 0;
}
