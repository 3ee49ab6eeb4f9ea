#ifndef CALC_H
#define CALC_H

/* A tiny integer calculator library: tokenize, parse and evaluate. */
int calc_add(int a, int b);
int calc_mul(int a, int b);
/* Evaluates an expression of numbers, '+', '*' and parentheses.
   Returns 0 on success and stores the value; -1 on a syntax error. */
int calc_eval(const char *text, int *value);

#endif
