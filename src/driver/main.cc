#include <new>
#include <stdexcept>

#include "base/messages.h"
#include "driver/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  try {
    return driver_main(argc, argv, os_environment());
  } catch (const std::bad_alloc&) {
    // A failed `new` calls the handler and never gets here; this catches
    // the requests the library refuses before asking (array lengths).
    report_out_of_memory();
  } catch (const std::length_error&) {
    report_out_of_memory();
  }
}
