/*
 * Hands the command line and environment to driver_main, whose result becomes the exit status.
 */
#include "driver.h"
#include "platform.h"

int main(int argc, char** argv) { return driver_main(argc, argv, os_environment()); }
