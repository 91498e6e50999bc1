// The everyday verbs: bleed, drip, link and new.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "compile.h"
#include "driver.h"
#include "files.h"
#include "paths.h"
#include "process.h"
#include "project.h"
#include "verbs.h"

int cmd_bleed(int argc, char** argv) {
  if (argc < 1 || argc > 2)
    return usage_error("bleed takes a source file and, if you like, an output name");
  char out[PATHMAX];
  if (argc == 2) copy_path(out, argv[1]);
  else default_output(out, argv[0]);
  if (ends_with(out, ".vextral"))
    return usage_error(
        "the output of bleed is HazelCode: give it a name that does not end in .vextral");
  // A file with imports is linked, so what bleed writes runs as drip would run it.
  if (build(argv[0], out) != 0) return 1;
  say("bled %s into %s", base_name(argv[0]), out);
  return 0;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A block's name as the floor reads the text field: "_" alone is the empty text and %XX stands
// for the byte XX (the cell "_" is written "%5F"). Answers the length written to out.
static size_t block_name(const char* field, size_t n, char* out, size_t room) {
  size_t w = 0;
  if (n == 1 && field[0] == '_') n = 0;
  for (size_t r = 0; r < n && w + 1 < room; r++) {
    int h, l;
    if (field[r] == '%' && n - r >= 3 && (h = hex_digit(field[r + 1])) >= 0 &&
        (l = hex_digit(field[r + 2])) >= 0) {
      out[w++] = char(h * 16 + l);
      r += 2;
    } else {
      out[w++] = field[r];
    }
  }
  out[w] = 0;
  return w;
}

// Whether the built program has the cell; when it has not, says so naming the source and the
// cells it has (the first eight), as the floor would for the program it was given.
static bool has_cell(const char* built, const char* src, const char* cell) {
  size_t n = 0;
  char* text = slurp(built, &n);
  if (!text) return true;  // the floor reports what it cannot read
  char names[512] = "";
  size_t used = 0;
  int count = 0;
  bool found = false;
  const char* line;
  size_t len;
  for (size_t at = 0; !found && next_line(text, n, &at, &line, &len);) {
    if (len < 6 || memcmp(line, "block|", 6) != 0) continue;
    const char* field = line + 6;
    const char* bar = static_cast<const char*>(memchr(field, '|', len - 6));
    char name[PATHMAX];
    size_t k = block_name(field, bar ? size_t(bar - field) : len - 6, name, sizeof name);
    if (k == strlen(cell) && memcmp(name, cell, k) == 0) found = true;
    else if (count++ < 8 && used + k + 3 < sizeof names)
      used += size_t(snprintf(names + used, sizeof names - used, "%s%.*s", used ? ", " : "",
                              int(k), name));
  }
  free(text);
  if (!found)
    complain("%s has no cell named %s (its cells: %s%s)", src, cell, names, count > 8 ? ", ..." : "");
  return found;
}

int cmd_drip(int argc, char** argv) {
  static char entry[PATHMAX];
  if (argc < 1 && !project_entry(entry))
    return usage_error("drip takes a .hc or .vextral file (or run it in a project folder)");
  const char* program = argc >= 1 ? argv[0] : entry;
  const char* cell = argc >= 2 ? argv[1] : "main";
  const char* const* rest = argc > 2 ? argv + 2 : nullptr;
  int nrest = argc > 2 ? argc - 2 : 0;
  if (!ends_with(program, ".vextral")) {
    if (!is_file(program)) {
      complain("there is no file named %s", program);
      return 1;
    }
    return run_program(program, cell, rest, nrest, nullptr);
  }
  char built[PATHMAX];
  temp_file(built);
  if (build(program, built) != 0) {
    unlink(built);
    return 1;
  }
  // The floor would name the temporary program; the user knows the source.
  int rc = has_cell(built, program, cell) ? run_program(built, cell, rest, nrest, nullptr) : 2;
  unlink(built);
  return rc;
}

int cmd_link(int argc, char** argv) {
  if (argc > 2)
    return usage_error("link takes the program's entry file and, if you like, an output name");
  static char entry[PATHMAX], out[PATHMAX];
  if (argc >= 1) copy_path(entry, argv[0]);
  else if (!project_entry(entry))
    return usage_error("link takes the program's entry file (or run it in a project folder)");
  if (argc == 2) copy_path(out, argv[1]);
  else default_output(out, entry);
  if (ends_with(out, ".vextral"))
    return usage_error(
        "the output of link is HazelCode: give it a name that does not end in .vextral");
  int count = 0;
  if (link_build(entry, out, -1, nullptr, &count) != 0) return 1;
  say("linked %d module%s into %s", count, count == 1 ? "" : "s", out);
  return 0;
}

static const char NEW_TOML[] = "name = \"%.*s\"\nversion = \"0.1.0\"\n\n[project]\nentry = \"src/main.vextral\"\n";
static const char NEW_MAIN[] =
    "circuit main;\n\ncell main() -> float {\n    print(\"Hello, Vextral\");\n    output 0.0;\n}\n\n"
    "test \"the project starts\" {\n    need 1.0 + 1.0 == 2.0;\n}\n";

int cmd_new(int argc, char** argv) {
  if (argc != 1) return usage_error("new takes a project name");
  const char* name = argv[0];
  if (!*name || strpbrk(name, "\"\n")) return usage_error("that is not a usable project name");
  // The project is named by the last part of what was typed: "sub/" names it sub.
  const char* last = name;
  size_t last_len = 0;
  for (const char* c = name; *c; c++) {
    if (is_sep(*c) || *c == ':') continue;
    if (c == name || is_sep(c[-1]) || c[-1] == ':') last = c;
    last_len = size_t(c + 1 - last);
  }
  if (last_len == 0) return usage_error("that is not a usable project name");
  struct stat st;
  if (lstat(name, &st) == 0) {
    complain("%s already exists", name);
    return 1;
  }
  static char src[PATHMAX], toml[PATHMAX], main_file[PATHMAX];
  join(src, name, "src");
  join(toml, name, "Vextral.toml");
  join(main_file, src, "main.vextral");
  make_dir(name);
  make_dir(src);
  size_t cap = last_len + sizeof NEW_TOML;
  char* text = must(static_cast<char*>(malloc(cap)));
  int n = snprintf(text, cap, NEW_TOML, int(last_len), last);
  bool ok = put_file(toml, text, size_t(n)) && put_file(main_file, NEW_MAIN, strlen(NEW_MAIN));
  free(text);
  if (!ok) {
    complain("cannot create the project %s", name);
    return 1;
  }
  say("created %s: in that folder, try  vextral drip  and  vextral test", name);
  return 0;
}
