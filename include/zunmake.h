/* The extension interface of ZUN Make (zunmake).
 *
 * A makefile loads an extension with the directive
 *
 *     load mytools.so              (or mytools.dll on Windows)
 *     load lib/mytools.so(my_init)
 *     -load mytools.so             (a library that cannot be opened is no error)
 *
 * The program opens the library and calls its setup function: the one named
 * in parentheses, or else the name derived from the file name (the longest
 * run of letters, digits and '_' at the start of the base name, followed by
 * "_qel_setup": "lib/mytools.so" gives mytools_qel_setup).  The setup
 * function receives the position of the load directive and returns non-zero
 * for success; the library is then listed in the variable .LOADED.  It
 * usually adds makefile functions with qel_add_function.
 *
 * A loaded library is also a file of the makefile: when a rule rebuilds it,
 * the program unloads it before the recipe runs and loads it again once the
 * makefiles have been remade.
 *
 * On POSIX systems the program's executable exports the five qel_* functions;
 * build an extension as a shared object (cc -shared -fPIC) and leave the
 * qel_* references undefined.  On Windows zunmake.exe exports them; link the
 * extension DLL against the import library libzunmake.dll.a.
 *
 * Usable from C and C++.
 */
#ifndef ZUNMAKE_H
#define ZUNMAKE_H

/* The version of this interface.  Version 1: the five qel_* functions, the
 * setup function and the flag values below. */
#define QEL_INTERFACE_VERSION 1

/* The functions exported by the program. */
#if defined(_WIN32) || defined(__CYGWIN__)
#  ifdef QEL_BUILDING_PROGRAM
#    define QEL_API __declspec(dllexport)
#  else
#    define QEL_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define QEL_API __attribute__((visibility("default")))
#else
#  define QEL_API
#endif

/* Mark an extension's setup function with QEL_EXPORT so that the program
 * can find it in the library. */
#if defined(_WIN32) || defined(__CYGWIN__)
#  define QEL_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#  define QEL_EXPORT __attribute__((visibility("default")))
#else
#  define QEL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A position in a makefile. */
typedef struct qel_source_loc {
  const char *file;     /* the makefile's name; null when there is none */
  unsigned long line;   /* line number */
  unsigned long offset; /* added to the line number when it is printed */
} qel_source_loc;

/* Flags of qel_add_function. */
#define QEL_FUNC_DEFAULT 0x00  /* arguments are expanded before the call */
#define QEL_FUNC_NOEXPAND 0x01 /* arguments are passed as written */

/* A function added to the makefile language.  It is called with its own
 * name, the number of arguments and the arguments (argv[argc] is null).
 * It returns its result in memory from qel_alloc, which the program frees,
 * or null for an empty result. */
typedef char *(*qel_function)(const char *name, unsigned int argc, char **argv);

/* The setup function an extension provides.  Non-zero means success. */
typedef int (*qel_setup_function)(const qel_source_loc *loc);

/* Adds the function NAME (letters, digits, '-', '_' and '.', not starting
 * with '.', under 256 characters), called with MIN_ARGS to MAX_ARGS
 * arguments (both under 256; a MAX_ARGS of 0 means any number, and the last
 * argument of a call with MAX_ARGS arguments takes the rest of the text,
 * commas included).  A function of the same name, built-in or added, is
 * replaced.  Errors end the program with a message at the load directive. */
QEL_API void qel_add_function(const char *name, qel_function func, unsigned int min_args,
                              unsigned int max_args, unsigned int flags);

/* SIZE bytes of memory; the program ends with a message when there are none. */
QEL_API char *qel_alloc(unsigned int size);

/* Reads BUFFER as makefile lines, as the eval function does; LOC (may be
 * null) names the position messages point at.  BUFFER is not changed. */
QEL_API void qel_eval(const char *buffer, const qel_source_loc *loc);

/* The expansion of TEXT, in memory the caller releases with qel_free. */
QEL_API char *qel_expand(const char *text);

/* Releases memory from qel_alloc or qel_expand. */
QEL_API void qel_free(void *block);

#ifdef __cplusplus
}
#endif

#endif /* ZUNMAKE_H */
