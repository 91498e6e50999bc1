// Project files, package folders and the search for a program's modules.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "files.h"
#include "paths.h"
#include "project.h"

Module g_mods[MOD_LIMIT];
// Package folders from the project's Vextral.toml and from the packages' own files. find_modules
// resets it, and locate searches it after the importer's own folder.
static Packages g_packages;

// Starts a scan at the first byte, outside any section, so keys before the first header match only
// the empty section name.
void toml_start(TomlScan* s, const char* text, size_t len) {
  s->text = text;
  s->len = len;
  s->at = 0;
  s->section[0] = 0;
}

static bool blank(char c) { return c == ' ' || c == '\t'; }

// Each call gives the next key = "value" line of the named section. Headers met along the way
// change s->section, keys are trimmed of blanks, and the value is the text between the first two
// quotes after '='. The result is 0 once the text is used up.
int toml_next(TomlScan* s, const char* section, char key[NAME_LIMIT], char value[PATHMAX]) {
  while (s->at < s->len) {
    const char* line = s->text + s->at;
    const char* e = static_cast<const char*>(memchr(line, '\n', s->len - s->at));
    size_t n = e ? size_t(e - line) : s->len - s->at;
    s->at += n + (e ? 1 : 0);
    if (n >= size_t(PATHMAX)) continue;  // a line of 4096 bytes or more is ignored
    size_t i = 0;
    while (i < n && blank(line[i])) i++;
    if (i < n && line[i] == '[') {
      // A header with no ']' takes the rest of the line as its name, which is cut to 60 bytes.
      const char* close = static_cast<const char*>(memchr(line + i + 1, ']', n - i - 1));
      size_t k = close ? size_t(close - (line + i + 1)) : n - i - 1;
      if (k > 60) k = 60;
      memcpy(s->section, line + i + 1, k);
      s->section[k] = 0;
      continue;
    }
    // For `name = "x y"`, eq sits at 5 and the quotes at 7 and 11, giving the key "name" and the
    // value "x y"; a line lacking '=' or either quote is skipped.
    const char* eq = static_cast<const char*>(memchr(line, '=', n));
    if (!eq) continue;
    size_t after = size_t(eq - line) + 1;
    const char* q1 = static_cast<const char*>(memchr(line + after, '"', n - after));
    if (!q1) continue;
    size_t v0 = size_t(q1 - line) + 1;
    const char* q2 = static_cast<const char*>(memchr(line + v0, '"', n - v0));
    if (!q2) continue;
    if (strcmp(s->section, section) != 0) continue;
    size_t kend = size_t(eq - line);
    while (kend > i && blank(line[kend - 1])) kend--;
    size_t klen = kend - i;
    // An empty key, or one too long for NAME_LIMIT, is skipped, not truncated.
    if (klen < 1 || klen >= size_t(NAME_LIMIT)) continue;
    memcpy(key, line + i, klen);
    key[klen] = 0;
    size_t vlen = size_t(q2 - line) - v0;
    if (vlen > size_t(PATHMAX) - 1) vlen = PATHMAX - 1;
    memcpy(value, line + v0, vlen);
    value[vlen] = 0;
    return 1;
  }
  return 0;
}

// Reads entry from [project] in the working folder's Vextral.toml; with several entry lines the
// last one wins, and 0 means no file or no entry.
int project_entry(char* out) {
  size_t n = 0;
  char* text = slurp("Vextral.toml", &n);
  if (!text) return 0;
  TomlScan s;
  toml_start(&s, text, n);
  char key[NAME_LIMIT];
  static char value[PATHMAX];
  bool found = false;
  while (toml_next(&s, "project", key, value))
    if (!strcmp(key, "entry")) {
      copy_path(out, value);
      found = true;
    }
  free(text);
  return found;
}

static bool remote_dependency(const char* v) {
  return strstr(v, "://") != nullptr || ends_with(v, ".git");
}

// Adds each local folder named in [deps] to p, then reads that folder's own Vextral.toml the same
// way, down to depth 8. std is skipped, and a URL or .git value only sets p->remote. Folders that
// are missing, already listed, or past MOD_LIMIT are dropped.
void read_packages(Packages* p, const char* dir, int depth) {
  char file[PATHMAX];
  join(file, dir, "Vextral.toml");
  size_t n = 0;
  char* text = slurp(file, &n);
  if (!text) return;
  TomlScan s;  // this file's own scan: reading a package's file leaves it where it was
  toml_start(&s, text, n);
  char key[NAME_LIMIT];
  // These buffers are static and shared across the recursion; value is overwritten by a nested
  // read too, but toml_next fills it again before each use.
  static char value[PATHMAX], folder[PATHMAX];
  while (toml_next(&s, "deps", key, value)) {
    if (!strcmp(key, "std")) continue;
    if (remote_dependency(value)) {
      p->remote = true;
      continue;
    }
    // A value starting with a separator or holding ':' is taken as written; any other is relative
    // to the folder whose file names it.
    if (value[0] == '\\' || value[0] == '/' || strchr(value, ':')) copy_path(folder, value);
    else join(folder, dir, value);
    if (!is_dir(folder)) continue;
    bool known = false;
    // Identity is by device and inode, so two spellings of one folder, or a cycle back to an
    // ancestor, are listed once and not read again.
    for (int i = 0; i < p->n && !known; i++) known = same_file(p->dir[i], folder);
    if (known || p->n >= MOD_LIMIT) continue;
    copy_path(p->dir[p->n++], folder);
    if (depth < 8) {
      char sub[PATHMAX];
      copy_path(sub, folder);  // `folder` is reused by the nested read
      read_packages(p, sub, depth + 1);
    }
  }
  free(text);
}

static bool name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Finds the next line that begins, after an optional UTF-8 byte order mark and blanks, with the
// keyword, a blank and a name, advancing *at line by line so that repeated calls walk the file.
// "import  foo_1;" gives "foo_1", stopped at ';', and a longer name is cut to NAME_LIMIT - 1
// bytes.
int next_declaration(const char* text, size_t len, size_t* at, const char* keyword,
                     char name[NAME_LIMIT]) {
  size_t kl = strlen(keyword);
  while (*at < len) {
    const char* line = text + *at;
    const char* e = static_cast<const char*>(memchr(line, '\n', len - *at));
    size_t n = e ? size_t(e - line) : len - *at;
    *at += n + (e ? 1 : 0);
    size_t i = 0;
    if (n >= 3 && !memcmp(line, "\xEF\xBB\xBF", 3)) i = 3;
    while (i < n && blank(line[i])) i++;
    // n - i <= kl also keeps line[i + kl] inside the line, and "imports x" fails the blank test,
    // so only the whole keyword matches.
    if (n - i <= kl || memcmp(line + i, keyword, kl) != 0 || !blank(line[i + kl])) continue;
    i += kl;
    while (i < n && blank(line[i])) i++;
    size_t k = 0;
    while (i < n && name_byte(line[i])) {
      if (k < size_t(NAME_LIMIT) - 1) name[k++] = line[i];
      i++;
    }
    if (k == 0) continue;
    name[k] = 0;
    return 1;
  }
  return 0;
}

// The file's first declaration with the keyword; 0 when it has none or cannot be read.
static int first_declaration(const char* path, const char* keyword, char name[NAME_LIMIT]) {
  size_t n = 0, at = 0;
  char* text = slurp(path, &n);
  if (!text) return 0;
  int found = next_declaration(text, n, &at, keyword, name);
  free(text);
  return found;
}

bool has_import(const char* src) {
  char name[NAME_LIMIT];
  return first_declaration(src, "import", name);
}

int circuit_name(const char* path, char name[NAME_LIMIT]) {
  return first_declaration(path, "circuit", name);
}

// NAME.vextral in a folder, when it is a regular file there.
static bool module_in(char* out, const char* dir, const char* name) {
  // NAME_LIMIT + 8 holds a name of up to NAME_LIMIT - 1 bytes, ".vextral" and the terminator.
  char file[NAME_LIMIT + 8];
  snprintf(file, sizeof file, "%s.vextral", name);
  join(out, dir, file);
  if (!is_file(out)) return false;
  resolve_dots(out, out);  // a package named "../pk" is shown without the ".."
  return true;
}

// Where the import `name` of the module `importer` lives: 1 found, 0 missing, -1 reported.
static int locate(const Module* importer, const char* name, char* out, bool quiet) {
  // The search goes in order: the importer's folder first, then every package, where two different
  // files of one name are an error, then the std folder under g_root.
  char dir[PATHMAX];
  dir_of(dir, importer->path);
  if (module_in(out, dir, name)) return 1;
  bool found = false;
  static char other[PATHMAX];
  for (int i = 0; i < g_packages.n; i++) {
    if (!module_in(other, g_packages.dir[i], name)) continue;
    if (!found) {
      copy_path(out, other);
      found = true;
    } else if (!same_file(out, other)) {
      if (!quiet)
        complain("link: the module %s is in two packages (%s and %s); one name must have one source",
                 name, out, other);
      return -1;
    }
  }
  if (found) return 1;
  char std_dir[PATHMAX];
  join(std_dir, g_root, "toolchain/lib/std");
  return module_in(out, std_dir, name) ? 1 : 0;
}

// Climbs from the file's folder until one holds Vextral.toml; dir_of stops changing at "/" or ".",
// which ends the climb.
void project_folder(char* out, const char* file) {
  char dir[PATHMAX], toml[PATHMAX], up[PATHMAX];
  dir_of(dir, file);
  for (copy_path(out, dir);;) {
    join(toml, out, "Vextral.toml");
    if (is_file(toml)) return;
    dir_of(up, out);
    if (!strcmp(up, out)) break;
    copy_path(out, up);
  }
  copy_path(out, dir);  // no project file: the packages are none
}

// Builds the module list breadth first, with mods[0] as the entry. Each module's imports are
// appended once by name, so i walks the list while n grows. Returns 1 with *count set, or 0 at the
// first missing, ambiguous, misnamed or excess module, complaining unless quiet.
int find_modules(const char* entry, Module* mods, int* count, bool quiet) {
  g_packages.n = 0;
  g_packages.remote = false;
  Module* m0 = &mods[0];
  resolve_dots(m0->path, entry);  // the walk up to the project file climbs real folders
  char dir[PATHMAX];
  project_folder(dir, m0->path);
  read_packages(&g_packages, dir, 0);
  // Without a circuit line the name is the file name up to its first dot, so "a.b.vextral" is
  // named "a".
  if (!circuit_name(entry, m0->name)) {
    const char* base = base_name(entry);
    size_t k = strcspn(base, ".");
    if (k > size_t(NAME_LIMIT) - 1) k = NAME_LIMIT - 1;
    memcpy(m0->name, base, k);
    m0->name[k] = 0;
  }
  // The entry's name travels in the link job and the artifact's header, whose lines these bytes
  // would break; a `circuit` line gives any file a usable name.
  if (!m0->name[0] || unsafe_name(m0->name)) {
    if (!quiet)
      complain("link: %s needs a `circuit` line to be linked: its file name cannot name a module",
               entry);
    return 0;
  }
  int n = 1;
  static char found[PATHMAX];
  for (int i = 0; i < n; i++) {
    size_t len = 0, at = 0;
    char* text = slurp(mods[i].path, &len);
    if (!text) {
      if (!quiet) complain("cannot read the module %s (%s)", mods[i].name, mods[i].path);
      return 0;
    }
    char name[NAME_LIMIT];
    bool ok = true;
    while (ok && next_declaration(text, len, &at, "import", name)) {
      bool known = false;
      // Names already listed are skipped, so an import cycle ends instead of looping.
      for (int j = 0; j < n && !known; j++) known = !strcmp(mods[j].name, name);
      if (known) continue;
      int where = locate(&mods[i], name, found, quiet);
      if (where <= 0) {
        if (where == 0 && !quiet) {
          complain("link: missing module: %s (imported by %s)", name, mods[i].name);
          if (g_packages.remote)
            complain("note: this toolchain does not fetch packages over the network; put the "
                     "package in a folder and name it by path in Vextral.toml");
        }
        ok = false;
        break;
      }
      char declared[NAME_LIMIT];
      // An imported file's first circuit line must declare exactly the name it was imported by.
      if (!circuit_name(found, declared) || strcmp(declared, name) != 0) {
        if (!quiet) complain("link: %s has to begin with `circuit %s;` to be imported", found, name);
        ok = false;
        break;
      }
      if (n >= MOD_LIMIT) {
        if (!quiet) complain("link: too many modules");
        ok = false;
        break;
      }
      strcpy(mods[n].name, name);
      copy_path(mods[n].path, found);
      n++;
    }
    free(text);
    if (!ok) return 0;
  }
  *count = n;
  return 1;
}
