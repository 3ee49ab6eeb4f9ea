// What the POSIX process layer needs from the jobserver: descriptors that
// only recursive children inherit.
#pragma once

// Lets children started from now on inherit the jobserver's pipe descriptors
// (on) or stops them (off).  Does nothing when the jobserver has none.
void posix_jobserver_inherit(bool on);
