// Files as programs on the floor see them: placeholder paths that the environment maps to real
// files, in-memory virtual files in front of the host's files, whole-file reads, whole-file writes
// that make missing parent folders, and the streaming sink.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int VFS_MAX = 256;
constexpr size_t HC_HOST_PATH_MAX = 4200;  // a mapped "__OUTPUT_PATH__.names" stays below this

// One virtual file; a slot without a path is free.
struct Vfs {
  char* path;
  char* data;  // NUL after the n bytes; nullptr when empty
  uint64_t n;
};
extern Vfs g_vfs[VFS_MAX];
extern int g_vfs_hw;  // slots ever used

// The host path of a program's path: placeholders mapped through HC_TARGET, HC_OUTPUT,
// HC_TEST_INDEX, HC_LINK_JOB and HC_LINK_OUTPUT; anything else as it is. The answer may point into
// a buffer that the next call reuses.
const char* hc_host_path(const char* path);
// What the system is handed: the host path with every backslash turned into "/", since a program
// may separate folders with either.
std::string hc_sys_path(const char* path);
// Two program paths that name the same file: equal but that "/" and a backslash match each other.
bool hc_same_path(const char* a, const char* b);

// The whole file (a virtual file of exactly this path first), malloc'd with a NUL after it, or
// nullptr. "__TARGET_PATH__" loses a leading UTF-8 byte-order mark.
char* hc_read_file(const char* path, size_t* n);

// One write at a time: begin, put, end. A host file is written beside its target as a part file
// (target + ".vxpart") and moved over it only when every byte and the close succeeded; a target
// that exists and is not a plain file (a device, a pipe, a link) is written in place.
// hc_wbegin answers 0 when the file cannot be created (after making its parent folders);
// hc_wend answers 0 when a write, the close or the move failed, and leaves the target as it was.
int hc_wbegin(const char* path);
void hc_wput(const void* bytes, size_t n);
int hc_wend();

int vfs_find(const char* path);                         // slot or -1 (hc_same_path)
int vfs_set(const char* path, const char* bytes, size_t n);  // 1 done, 0 the table is full
int vfs_clear(const char* path);                        // 1 when there was one

// The streaming sink: its path as the program gave it (no mapping) and the bytes written since
// it was opened.
struct Sink {
  int fd;  // -1 when none is open
  char* path;
  int64_t count;
};
extern Sink g_sink;
