/*
 * Evaluates the first argument, or a sample expression that gives 14, and prints the result; a
 * syntax error goes to stderr with exit code 1.
 */
#include <stdio.h>
#include "calc.h"

int main(int argc, char **argv) {
  const char *text = argc > 1 ? argv[1] : "2 * (3 + 4)";
  int value;
  if (calc_eval(text, &value) != 0) {
    fprintf(stderr, "calc: syntax error in '%s'\n", text);
    return 1;
  }
  printf("%s = %d\n", text, value);
  return 0;
}
