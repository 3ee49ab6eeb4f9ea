// The makefile phase: remaking the makefiles that were read, restarting
// when one changed, and the makefile read from standard input.
#pragma once

struct makefile_record;

// Copies standard input to a temporary makefile for each -f - (once).
void store_stdin_makefile();
// Marks the standard-input makefile so that it is never remade.
void mark_stdin_makefile_updated();
// Updates the makefiles; restarts the program when one changed (never
// returning), ends it with status 2 when the phase failed, else returns.
void remake_makefiles(makefile_record* list, int argc, char** argv);
