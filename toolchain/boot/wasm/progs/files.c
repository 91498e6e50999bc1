// File input and output through the folder: read a handed-in file, write, append, seek, rename,
// remove, list.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Orders two char pointers by the strings they point to, so qsort sorts the folder names
// alphabetically rather than in readdir order.
static int cmp(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

int main(void) {
  FILE* in = fopen("input.txt", "r");
  if (!in) { printf("no input.txt\n"); return 1; }
  char line[256];
  int lines = 0, words = 0;
  long chars = 0;
  // fgets takes at most 255 bytes per call, so a longer line is counted as more than one line,
  // while chars still adds up every byte read.
  while (fgets(line, sizeof line, in)) {
    lines++;
    chars += (long)strlen(line);
    // Words are split only at spaces and newlines, so a tab stays inside a word.
    for (char* t = strtok(line, " \n"); t; t = strtok(NULL, " \n")) words++;
  }
  fclose(in);
  printf("input.txt: %d lines, %d words, %ld bytes\n", lines, words, chars);

  FILE* out = fopen("out.txt", "w");
  for (int i = 0; i < 5; i++) fprintf(out, "row %d squared %d\n", i, i * i);
  fclose(out);
  // Mode "a" puts the next write at the end, after the five rows.
  out = fopen("out.txt", "a");
  fprintf(out, "appended\n");
  fclose(out);

  FILE* rw = fopen("out.txt", "r+");
  fseek(rw, 0, SEEK_END);
  long size = ftell(rw);
  // Byte 4 is the digit in "row 0 squared 0", so the first ten bytes read back as "row X squa";
  // head is zeroed past them, which ends the string.
  fseek(rw, 4, SEEK_SET);
  fputc('X', rw);
  fseek(rw, 0, SEEK_SET);
  char head[16] = {0};
  fread(head, 1, 10, rw);
  fclose(rw);
  printf("out.txt is %ld bytes, begins \"%s\"\n", size, head);

  if (rename("out.txt", "moved.txt") != 0) printf("rename failed\n");
  if (remove("gone.txt") != 0) printf("remove failed\n");
  if (fopen("gone.txt", "r") == NULL) printf("gone.txt is gone\n");
  if (fopen("missing.txt", "r") == NULL) printf("missing.txt cannot be opened\n");

  DIR* d = opendir(".");
  char* names[64];
  int n = 0;
  // Stops at 64 names and skips every name starting with '.', which includes "." and "..".
  for (struct dirent* e; d && (e = readdir(d)) && n < 64;)
    if (e->d_name[0] != '.') names[n++] = strdup(e->d_name);
  if (d) closedir(d);
  qsort(names, n, sizeof *names, cmp);
  printf("folder:");
  for (int i = 0; i < n; i++) printf(" %s", names[i]);
  printf("\n");
  return 0;
}
