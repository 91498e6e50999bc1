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
  if (compile(argv[0], out) != 0) return 1;
  say("bled %s into %s", base_name(argv[0]), out);
  return 0;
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
  int rc = run_program(built, cell, rest, nrest, nullptr);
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

static const char NEW_TOML[] = "name = \"%s\"\nversion = \"0.1.0\"\n\n[project]\nentry = \"src/main.vextral\"\n";
static const char NEW_MAIN[] =
    "circuit main;\n\ncell main() -> float {\n    print(\"Hello, Vextral\");\n    output 0.0;\n}\n\n"
    "test \"the project starts\" {\n    need 1.0 + 1.0 == 2.0;\n}\n";

int cmd_new(int argc, char** argv) {
  if (argc != 1) return usage_error("new takes a project name");
  const char* name = argv[0];
  if (!*name || strpbrk(name, "\"\n")) return usage_error("that is not a usable project name");
  struct stat st;
  if (lstat(name, &st) == 0) {
    complain("%s already exists", name);
    return 1;
  }
  const char* last = name;
  for (const char* c = name; *c; c++)
    if (is_sep(*c) || *c == ':') last = c + 1;
  static char src[PATHMAX], toml[PATHMAX], main_file[PATHMAX];
  join(src, name, "src");
  join(toml, name, "Vextral.toml");
  join(main_file, src, "main.vextral");
  make_dir(name);
  make_dir(src);
  size_t cap = strlen(last) + sizeof NEW_TOML;
  char* text = must(static_cast<char*>(malloc(cap)));
  int n = snprintf(text, cap, NEW_TOML, last);
  bool ok = put_file(toml, text, size_t(n)) && put_file(main_file, NEW_MAIN, strlen(NEW_MAIN));
  free(text);
  if (!ok) {
    complain("cannot create the project %s", name);
    return 1;
  }
  say("created %s: in that folder, try  vextral drip  and  vextral test", name);
  return 0;
}
