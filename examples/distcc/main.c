/*
 * Prints areas and number results for fixed arguments; gcd(84, 36) shows as 12 and fibonacci(20)
 * as 6765.
 */
#include <stdio.h>

#include "numbers/numbers.h"
#include "shapes/shapes.h"

int main(void) {
  printf("circle %.2f, square %.2f, triangle %.2f\n", circle_area(1), square_area(3),
         triangle_area(4, 5));
  printf("gcd %ld, 97 prime %d, fib(20) %ld\n", gcd(84, 36), is_prime(97), fibonacci(20));
  return 0;
}
