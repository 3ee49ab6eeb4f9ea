/*
 * Euclid's algorithm by recursion: gcd(84, 36) becomes gcd(36, 12), then gcd(12, 0), which returns
 * 12.
 */
#include "numbers.h"
long gcd(long a, long b) { return b == 0 ? a : gcd(b, a % b); }
