/* The extension the scenario cases load: one setup function for each way a
 * load can go, and functions that exercise the interface. */
#include <stdio.h>
#include <string.h>

#include "zunmake.h"

static char *copy_text(const char *text) {
  size_t n = strlen(text) + 1;
  char *copy = qel_alloc((unsigned int)n);
  memcpy(copy, text, n);
  return copy;
}

/* "N:a|b|c": the argument count and the arguments as they arrived. */
static char *count_args(const char *name, unsigned int argc, char **argv) {
  size_t n = 16;
  for (unsigned int i = 0; i < argc; ++i) n += strlen(argv[i]) + 1;
  char *out = qel_alloc((unsigned int)n);
  int used = sprintf(out, "%u:", argc);
  for (unsigned int i = 0; i < argc; ++i) used += sprintf(out + used, "%s%s", i ? "|" : "", argv[i]);
  return out;
}

/* The argument as the makefile wrote it (added with QEL_FUNC_NOEXPAND). */
static char *raw_arg(const char *name, unsigned int argc, char **argv) {
  return copy_text(argv[0]);
}

/* The argument expanded by the program on request. */
static char *expand_arg(const char *name, unsigned int argc, char **argv) {
  char *expanded = qel_expand(argv[0]);
  size_t n = strlen(expanded) + 3;
  char *out = qel_alloc((unsigned int)n);
  sprintf(out, "[%s]", expanded);
  qel_free(expanded);
  return out;
}

/* Reads the argument as makefile text; the result is empty. */
static char *eval_arg(const char *name, unsigned int argc, char **argv) {
  qel_eval(argv[0], NULL);
  return NULL;
}

static char *hello(const char *name, unsigned int argc, char **argv) {
  return copy_text("hello from init_tools");
}

/* The setup function found by name for qeltest.so / qeltest.dll. */
QEL_EXPORT int qeltest_qel_setup(const qel_source_loc *loc) {
  char text[512];
  qel_add_function("qt-count", count_args, 0, 0, QEL_FUNC_DEFAULT);
  qel_add_function("qt-raw", raw_arg, 1, 1, QEL_FUNC_NOEXPAND);
  qel_add_function("qt-expand", expand_arg, 1, 1, QEL_FUNC_NOEXPAND);
  qel_add_function("qt-eval", eval_arg, 1, 1, QEL_FUNC_DEFAULT);
  /* The directive's position, and a variable defined there. */
  snprintf(text, sizeof text, "qeltest-loaded-at := %s:%lu\nqeltest-interface := %d\n",
           loc->file ? loc->file : "(none)", loc->line, QEL_INTERFACE_VERSION);
  qel_eval(text, loc);
  return 1;
}

/* Named explicitly: load qeltest.so(init_tools). */
QEL_EXPORT int init_tools(const qel_source_loc *loc) {
  qel_add_function("qt-hello", hello, 0, 0, QEL_FUNC_DEFAULT);
  return 1;
}

/* A setup that refuses. */
QEL_EXPORT int refuse(const qel_source_loc *loc) { return 0; }

/* A setup whose function name is not acceptable. */
QEL_EXPORT int bad_name(const qel_source_loc *loc) {
  qel_add_function(".hidden", hello, 0, 0, QEL_FUNC_DEFAULT);
  return 1;
}

/* A setup whose eval fails: the error points at the load line. */
QEL_EXPORT int bad_eval(const qel_source_loc *loc) {
  qel_eval("$(error broken from setup)", loc);
  return 1;
}

/* A setup that changes a makefile read before the load line: inc.mk in the
   working directory gets one more line. */
QEL_EXPORT int append_to_inc_mk(const qel_source_loc *loc) {
  FILE *f = fopen("inc.mk", "a");
  if (!f) return 0;
  fputs("Z = 3\n", f);
  return fclose(f) == 0;
}
