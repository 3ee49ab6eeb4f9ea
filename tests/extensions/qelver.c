/* Two builds of one extension, told apart by QELVER, for the rebuild cycle
 * on Windows, where the scenarios cannot compile: "rebuilding" the library
 * there is copying the other build over it. */
#include "zunmake.h"

static char *say(const char *name, unsigned int argc, char **argv) {
  char *out = qel_alloc(3);
  out[0] = 'v';
  out[1] = (char)('0' + QELVER);
  out[2] = 0;
  return out;
}

QEL_EXPORT int qelver_qel_setup(const qel_source_loc *loc) {
  qel_add_function("say", say, 0, 1, QEL_FUNC_DEFAULT);
  return 1;
}
