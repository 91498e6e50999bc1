/*
 * Shared output and exit helpers for the driver: say prints a line to stdout, and complain prints
 * a line prefixed with "vextral: " to stderr after flushing stdout, so the two streams keep the
 * order they were written in. usage_error reports through complain and returns status 2;
 * must_alloc ends the program with status 1 when given a null pointer.
 */
#include "driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char g_root[PATHMAX];
char g_floor[PATHMAX];
char g_seed[PATHMAX];

void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stdout, fmt, ap);
  va_end(ap);
  fputc('\n', stdout);
  fflush(stdout);
}

void complain(const char* fmt, ...) {
  fflush(stdout);  // keep the two streams in the order they were written
  fputs("vextral: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputc('\n', stderr);
  fflush(stderr);
}

int usage_error(const char* what) {
  complain("%s  (vextral help lists the commands)", what);
  return 2;
}

void die(int status) { exit(status); }

void* must_alloc(void* p) {
  if (!p) {
    complain("out of memory");
    die(1);
  }
  return p;
}

bool unsafe_name(const char* s) { return strpbrk(s, "|%\n\r") != nullptr; }
