// Standard input: read every line, sort them, print them with their lengths; a heap large enough
// to make the memory grow.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int cmp(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

int main(void) {
  char buf[1024];
  char** lines = NULL;
  size_t n = 0;
  while (fgets(buf, sizeof buf, stdin)) {
    buf[strcspn(buf, "\n")] = 0;
    for (char* p = buf; *p; p++) *p = (char)toupper((unsigned char)*p);
    lines = realloc(lines, (n + 1) * sizeof *lines);
    lines[n++] = strdup(buf);
  }
  qsort(lines, n, sizeof *lines, cmp);
  for (size_t i = 0; i < n; i++) printf("%2zu %s\n", strlen(lines[i]), lines[i]);
  size_t big = 3 << 20;
  unsigned char* mem = malloc(big);
  unsigned long sum = 0;
  for (size_t i = 0; i < big; i++) mem[i] = (unsigned char)(i * 7);
  for (size_t i = 0; i < big; i += 4093) sum += mem[i];
  printf("%zu lines; checksum %lu; strtod %.3f\n", n, sum, strtod("2.5e3", NULL) / 7);
  return 0;
}
