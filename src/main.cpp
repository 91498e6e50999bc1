/*
 * Runs driver_main on the arguments; plat_exit_status turns its result into the exit status.
 */
#include "platform.h"
#include "verbs.h"

int main(int argc, char** argv) { return plat_exit_status(driver_main(argc, argv)); }
