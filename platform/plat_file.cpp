// Whole-file reads.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

// Refuses folders even though open succeeds on them; *len is written only on success.
char* plat_read_file(const char* path, size_t* len) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) { close(fd); return nullptr; }
  // Regular files are read at their size; pipes and the like until their end.
  size_t cap = S_ISREG(st.st_mode) ? (size_t)st.st_size + 1 : 65536;
  char* buf = (char*)malloc(cap);
  size_t n = 0;
  while (buf) {
    // Keeps one byte for the NUL and doubles the buffer when only that byte is left, which happens
    // once even for a regular file read at exactly its size.
    if (n + 1 >= cap) {
      char* b = (char*)realloc(buf, cap * 2);
      if (!b) { free(buf); buf = nullptr; break; }
      buf = b; cap *= 2;
    }
    ssize_t r = read(fd, buf + n, cap - n - 1);
    if (r < 0) {
      // A read broken off by a signal is tried again.
      if (errno == EINTR) continue;
      free(buf); buf = nullptr;
      break;
    }
    if (r == 0) break;
    n += (size_t)r;
  }
  close(fd);
  if (!buf) return nullptr;
  buf[n] = 0;
  *len = n;
  return buf;
}
