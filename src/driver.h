// The driver's shared vocabulary: path buffers, the kit locations, and how it talks to the user.
#pragma once
#include <cstddef>

constexpr int PATHMAX = 4096;  // every path buffer: 4095 bytes and the NUL

inline constexpr const char* VEXTRAL_VERSION = "4.0";
inline constexpr const char* VEXTRAL_CODENAME = "Iteration:Firstfall";

// Filled once by find_kit before any verb but help and version runs.
extern char g_root[PATHMAX];   // the kit root, the folder above bin
extern char g_floor[PATHMAX];  // bin/hch beside the driver
extern char g_seed[PATHMAX];   // seed/compiler.hc under the root

// A normal line on standard output, flushed at once.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "vextral: " and the message on standard error, after flushing standard output.
void complain(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// complain with the help hint; gives 2, the usage status.
int usage_error(const char* what);
// Ends the driver with a status; children still running are ended and the temporary folder goes.
[[noreturn]] void die(int status);

void* must_alloc(void* p);
template <class T> T* must(T* p) { return static_cast<T*>(must_alloc(p)); }

// The bytes that corrupt a HazelCode line, a job file line or a receipt line when a name carries
// them: the field separator, the escape character and line ends.
bool unsafe_name(const char* s);
