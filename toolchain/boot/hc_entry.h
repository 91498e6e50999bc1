// The floor as the system sees it: the command line, the environment switches, the copy
// statistics and the exit status.
#pragma once
#include <cstddef>

// Runs the floor on a command line (argv[0] the program) and answers its exit status, before the
// platform's exit-status rule.
int hc_main(int argc, char** argv);

// Reads a file whole for the floor (the artifact, and the file builtins): a malloc'd buffer with
// a NUL after its *len bytes, or nullptr.
char* hc_read_file(const char* path, size_t* len);

void hc_copystats_print();
void hc_copystats_sig(int sig);

// The fleet worker's set-up, when the entry word asks for one and VX_FLEET_WORKER is present:
// reads the job, may replace the artifact text (a malloc'd buffer, NUL after it) and turns the
// captures on. Answers 0, or an exit status. nullptr until fleets land.
extern int (*g_fleet_worker_setup)(char** text, size_t* len);
