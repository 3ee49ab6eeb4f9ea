/*
 * Tests primality by trial division up to the square root: for 97 the last divisor tried is 9.
 */
#include "numbers.h"
int is_prime(long n) {
  if (n < 2) return 0;
  for (long d = 2; d * d <= n; ++d)
    if (n % d == 0) return 0;
  return 1;
}
