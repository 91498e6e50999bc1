// Whole-file reads, part-file writes, the private temporary folder and relaying captured logs.
#pragma once
#include <cstddef>

// A new empty file "vxsNNNN.tmp" in this run's private temporary folder (made with mkdtemp under
// $TMPDIR or /tmp, removed when the driver ends). Failure: "cannot make a temporary file", status 1.
void temp_file(char* out);
// The private folder itself, made on first use ("" until then).
const char* temp_folder();

// The whole file as raw bytes with a NUL after them (free() it); null when it cannot be read.
char* slurp(const char* path, size_t* len);
// Every byte to the descriptor, across short writes and interruptions; false on an error.
bool write_all(int fd, const void* data, size_t n);
// Writes target.vxpart and moves it over the target; 0 (and no part file left) on any failure.
int put_file(const char* path, const void* data, size_t n);
// The line of text[0, n) that begins at *at, without its line feed and a carriage return before
// that; *at moves past it. False at the end of the text.
bool next_line(const char* text, size_t n, size_t* at, const char** line, size_t* len);
// Every byte of the file to standard error.
void relay_file(const char* path);
// The captured output of the compiler or linker to standard error, without the floor's answer line.
void relay_messages(const char* path);
// Whether a line holds only the bytes of a printed number ("0123456789.-"); empty is not.
bool answer_line(const char* s, size_t n);
