/* Declares the two int operations that main.c calls and add.c and mul.c define. */
int add(int a, int b);
int mul(int a, int b);
