/*
 * Evaluates an expression by recursive descent while parsing it, without building a tree. expr
 * adds up terms, term multiplies primaries, and primary reads a number or calls expr for
 * parentheses, so '*' binds tighter than '+'. They share one static cursor, so only one evaluation
 * can run at a time.
 */
#include <ctype.h>
#include "calc.h"

static const char *pos;

static int expr(int *value);

static void skip(void) { while (*pos == ' ') ++pos; }

static int primary(int *value) {
  skip();
  if (*pos == '(') {
    ++pos;
    if (expr(value) != 0) return -1;
    skip();
    if (*pos != ')') return -1;
    ++pos;
    return 0;
  }
  if (!isdigit((unsigned char)*pos)) return -1;
  *value = 0;
  while (isdigit((unsigned char)*pos)) *value = *value * 10 + (*pos++ - '0');
  return 0;
}

static int term(int *value) {
  if (primary(value) != 0) return -1;
  for (;;) {
    int rhs;
    skip();
    if (*pos != '*') return 0;
    ++pos;
    if (primary(&rhs) != 0) return -1;
    *value = calc_mul(*value, rhs);
  }
}

static int expr(int *value) {
  if (term(value) != 0) return -1;
  for (;;) {
    int rhs;
    skip();
    if (*pos != '+') return 0;
    ++pos;
    if (term(&rhs) != 0) return -1;
    *value = calc_add(*value, rhs);
  }
}

int calc_eval(const char *text, int *value) {
  pos = text;
  if (expr(value) != 0) return -1;
  skip();
  /* Text left over after a complete expression is an error, so "1 2" fails. */
  return *pos == '\0' ? 0 : -1;
}
