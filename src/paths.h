// Path operations over PATHMAX buffers. A path that does not fit is an error, never cut short.
#pragma once

void join(char* out, const char* a, const char* b);  // a/b; too long: "path too long: a", status 1
void copy_path(char* out, const char* s);             // too long: "path too long: s", status 1
bool is_sep(char c);                                  // '/' only: a backslash or colon is a name byte
const char* base_name(const char* p);                 // the text after the last separator
void dir_of(char* out, const char* p);                // "." when p has no separator
bool ends_with(const char* s, const char* suffix);    // ASCII case-insensitive
bool is_file(const char* p);
bool is_dir(const char* p);
bool full_path(char* out, const char* p);  // absolute form; false when it does not fit
void resolve_dots(char* out, const char* p);  // ".." parts resolved by the kernel; else p as it is
bool same_file(const char* a, const char* b);
void make_dir(const char* p);
void make_parents(const char* file);
bool replace_file(const char* from, const char* to);
void default_output(char* out, const char* src);  // src without .vextral, then .hc
bool add_suffix(char* out, const char* path, const char* suffix);  // false when too long
bool part_name(char* out, const char* target);    // target + ".vxpart"; false when too long
void sleep_ms(int ms);
