/*
 * Steps a pair of neighbouring Fibonacci numbers n times, so zero or a negative n gives 0.
 */
#include "numbers.h"
long fibonacci(int n) {
  long a = 0, b = 1;
  while (n-- > 0) {
    long next = a + b;
    a = b;
    b = next;
  }
  return a;
}
