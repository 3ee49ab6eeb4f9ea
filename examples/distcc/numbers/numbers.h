/* Declares the integer functions that main.c calls and gcd.c, prime.c and fibonacci.c define. */
long gcd(long a, long b);
int is_prime(long n);
long fibonacci(int n);
