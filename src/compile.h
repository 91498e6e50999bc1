// Compile jobs: one run of the kit's compiler on the floor, and `compile`, one source to a program.
#pragma once
#include <sys/types.h>

#include "driver.h"

struct Job {
  char src[PATHMAX];      // the source's full path
  char out[PATHMAX];      // what the compiler writes
  char out_log[PATHMAX];  // the child's standard output
  char err_log[PATHMAX];  // the child's standard error
  pid_t proc;             // 0 when it could not be started
};

void job_start(Job* job, const char* entry, const char* src, const char* out,
               const char* test_index_file);
int job_finish(Job* job);  // 1 when the compiler ended with status 0; else relays its messages
void job_forget(Job* job);  // removes the two logs
void job_relay(const Job* job);  // the error log whole, then the output log without answer lines
// Writes the test number k to a new temporary file, the job's test index file; 0 when it cannot
// be written.
int number_file(char* path, int k);
int compile(const char* src, const char* out);
// The checks every build starts with: the source a regular file, both paths absolute, the output
// not a folder. 1 when they pass; 0 after the message.
int resolve_build(const char* src, const char* out, char* asrc, char* aout);
