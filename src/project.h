// Projects (Vextral.toml), the search for a program's modules, and linking them into one program.
#pragma once
#include <cstddef>

#include "driver.h"

constexpr int MOD_LIMIT = 256;  // the most modules in one link, and the most package folders
constexpr int NAME_LIMIT = 128; // a module name or a project-file key: 127 bytes and the NUL
constexpr int JOB_LIMIT = 64;   // the most compile jobs at once

struct Module {
  char name[NAME_LIMIT];
  char path[PATHMAX];  // the module's source
  char art[PATHMAX];   // the temporary file its artifact is compiled into
};

struct Packages {
  char dir[MOD_LIMIT][PATHMAX];
  int n;
  bool remote;  // a dependency that looks like a network address was seen
};

// One scan of a project file's text. Every scan starts in the top section (named "").
struct TomlScan {
  const char* text;
  size_t len;
  size_t at;
  char section[61];
};

void toml_start(TomlScan* s, const char* text, size_t len);
// The next entry of the named section: 1 with its key and value, 0 at the end of the text.
int toml_next(TomlScan* s, const char* section, char key[NAME_LIMIT], char value[PATHMAX]);
// The entry file of the project in the current folder; 1 when found. A value too long for a path
// ends the driver with "path too long: %s", status 1.
int project_entry(char* out);
// The folder of the project file that governs a file: the nearest folder, from the file's own
// upward, that holds a Vextral.toml (`new` puts the entry in src/ and the project file above it);
// the file's own folder when there is none.
void project_folder(char* out, const char* file);
// Adds the package folders named by dir/Vextral.toml, and by theirs down to depth 8.
void read_packages(Packages* p, const char* dir, int depth);
// The next line at or after *at that declares `keyword name`: 1 with the name (at most 127 bytes).
int next_declaration(const char* text, size_t len, size_t* at, const char* keyword,
                     char name[NAME_LIMIT]);
bool has_import(const char* src);                       // false when it cannot be read
int circuit_name(const char* path, char name[NAME_LIMIT]);  // the first `circuit` line's name
// Every module the entry (a full path) needs, the entry first, breadth first. 1 on success; 0
// with a message (none when quiet) when one cannot be found.
int find_modules(const char* entry, Module* mods, int* count, bool quiet);
extern Module g_mods[MOD_LIMIT];

int name_module(const char* path, const char* name);  // the name over the first placeholder
// Builds the entry and its imports into out; with test_index >= 0 that test of the entry becomes
// the program, and names (when given) receives the file's list of tests. 0 on success (a missing
// test included), 1 on failure.
int link_build(const char* entry, const char* out, int test_index, const char* names,
               int* modules_built);
// The list a test build writes beside its program: the program's name, at most its first 4000
// characters, followed by ".names".
void names_twin(char* out, const char* program);
// Compiles any file as a module artifact (placeholder left as written); 1 on success.
int module_bytes(const char* src, const char* out);
