#include "process.h"
#include "verbs.h"

int main(int argc, char** argv) { return exit_code(driver_main(argc, argv)); }
