/* textops: an extension that adds two functions to the makefile language.
 *
 *   $(upcase TEXT)   TEXT in capital letters (TEXT is expanded first, as
 *                    for any built-in function)
 *   $(explain TEXT)  "TEXT -> EXPANSION": TEXT arrives as the makefile wrote
 *                    it (QEL_FUNC_NOEXPAND) and is expanded here, with
 *                    qel_expand, so both forms can be shown
 *
 * Build it as a shared object (a DLL on Windows) and load it from a makefile
 * with "load textops.so"; the program then calls textops_qel_setup.
 */
#include <ctype.h>
#include <string.h>

#include "zunmake.h"

static char *upcase(const char *name, unsigned int argc, char **argv) {
  size_t n = strlen(argv[0]);
  char *out = qel_alloc((unsigned int)n + 1);
  for (size_t i = 0; i <= n; ++i) out[i] = (char)toupper((unsigned char)argv[0][i]);
  return out;
}

static char *explain(const char *name, unsigned int argc, char **argv) {
  static const char arrow[] = " -> ";
  char *expanded = qel_expand(argv[0]);
  size_t raw_length = strlen(argv[0]);
  size_t expanded_length = strlen(expanded);
  char *out = qel_alloc((unsigned int)(raw_length + sizeof arrow - 1 + expanded_length + 1));
  memcpy(out, argv[0], raw_length);
  memcpy(out + raw_length, arrow, sizeof arrow - 1);
  memcpy(out + raw_length + sizeof arrow - 1, expanded, expanded_length + 1);
  qel_free(expanded);
  return out;
}

QEL_EXPORT int textops_qel_setup(const qel_source_loc *loc) {
  qel_add_function("upcase", upcase, 1, 1, QEL_FUNC_DEFAULT);
  qel_add_function("explain", explain, 1, 1, QEL_FUNC_NOEXPAND);
  return 1;
}
