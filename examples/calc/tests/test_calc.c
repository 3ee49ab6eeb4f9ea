/*
 * Feeds fixed expressions to calc_eval and compares the status and, where evaluation succeeds, the
 * value. Failures add up in one counter that decides the exit code, so a failed check does not
 * stop the later ones.
 */
#include <stdio.h>
#include "calc.h"

static int failures;

static void check(const char *text, int expected_status, int expected) {
  int value = 0;
  int status = calc_eval(text, &value);
  if (status != expected_status || (status == 0 && value != expected)) {
    printf("FAIL: %s\n", text);
    ++failures;
  }
}

int main(void) {
  check("1+2", 0, 3);
  check("2*3+4", 0, 10);
  check("2*(3+4)", 0, 14);
  check(" 7 ", 0, 7);
  check("2+", -1, 0);
  check("(1", -1, 0);
  printf("calc tests: %d failed\n", failures);
  return failures != 0;
}
