// The verb table and the driver's entry.
#pragma once

void help();
int driver_main(int argc, char** argv);

// The everyday verbs.
int cmd_bleed(int argc, char** argv);
int cmd_drip(int argc, char** argv);
int cmd_link(int argc, char** argv);
int cmd_new(int argc, char** argv);
int cmd_fmt(int argc, char** argv);
int cmd_test(int argc, char** argv);
int cmd_pulse(int argc, char** argv);  // the source watcher
// A program from a source: linked when it imports, else compiled. 0 on success.
int build(const char* src, const char* out);
// Test number k of a file into out (linked or single-file); 0 when built or there is no such
// test, 1 when it did not compile. names, when given, receives the list of the file's tests.
int build_test(const char* src, bool linked, int k, const char* out, const char* names);
// Every non-empty line of a file after eight blanks, without its final CR.
void indent_file(const char* path);
// One SHA-256 digest for the contents of every file the program is made of; 1 on success.
int program_state(const char* src, char* hex);
