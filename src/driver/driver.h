// The program's entry, its start-up order and its single orderly exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.h"


int driver_main(int argc, char** argv, char** envp);
// Steps of driver_main, in its order, that the engine cases take too:
// the special variables defined before the makefiles are read; the job
// slots (a jobserver for -j2 and more, unless one was inherited); after
// reading, the special targets applied and the suffix, pattern and vpath
// rules made ready, with -o and -W files marked.
void define_special_variables();
void set_up_job_slots();
void prepare_rules();
// The jobserver accounting of an exit (and of a restart, with status 0).
void settle_jobserver_tokens(int status);
void write_data_base();

// The program name from argv[0]: the base name, with a trailing ".exe"
// dropped and a drive prefix skipped; "make" when nothing remains.
std::string compute_program_name(const char* argv0);
