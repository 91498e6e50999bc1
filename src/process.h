// Child processes: started from argv arrays (no shell), standard handles sent to files, the
// environment handed to exactly one child, and ended with the driver.
#pragma once
#include <sys/types.h>

// A variable handed to one child: value null takes the name out of that child's environment.
struct Hand {
  const char* name;
  const char* value;
};

// Starts argv[0] (a path) with the words of argv (null-ended). out / err: files that take the
// child's standard output / error (created or truncated), or null to share the driver's. The
// handed variables reach only this child. Gives the process id, or 0 for no process.
pid_t start(const char* const* argv, const char* out, const char* err, const Hand* hand = nullptr,
            int nhand = 0);
// Waits for the child and gives its status (128 + s when signal s ended it); 127 for no process.
int finish(pid_t proc);
int run(const char* const* argv, const char* capture);
// The floor on a program and cell with further words; standard error shared.
int run_program(const char* program, const char* cell, const char* const* rest, int nrest,
                const char* capture);
int processors();

// The driver's own environment, which every later child inherits.
void set_env(const char* name, const char* value);
void clear_env(const char* name);

// Children end with the driver: each asks the kernel for SIGKILL when the driver goes, and the
// driver ends any still running on its own way out.
void keep_children_with_us();
void end_children();
void end_children_now();  // only sends SIGKILL: safe inside a signal handler

// Opens /dev/null for a missing standard handle, so no file of the driver's lands on 0, 1 or 2.
void ensure_standard_handles();
