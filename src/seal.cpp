/*
 * Seals a build and proves it later. cmd_seal builds the source and hashes three files: the
 * compiler at g_seed, the source and the built program. It writes those digests, with bare file
 * names, as a receipt at the output name plus ".seal". read_receipt turns that text into a
 * Receipt. cmd_prove reads the receipt, checks the program beside it against its digest, then
 * rebuilds the source into a temporary file and compares digests. When they differ it names the
 * likeliest cause in a fixed order: compiler, then source, then imports.
 */
#include "seal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "compile.h"
#include "driver.h"
#include "files.h"
#include "paths.h"
#include "project.h"
#include "sha256.h"
#include "verbs.h"

// A receipt names files, never folders, so it cannot point anywhere else on the disk. The
// backslash is refused too: a receipt written elsewhere may use it as a separator.
bool bare_name(const char* s) {
  // The empty string is refused as well, so a missing name after the digest never passes.
  return *s && !strpbrk(s, "/\\") && strcmp(s, ".") != 0 && strcmp(s, "..") != 0;
}

// A receipt is lines: a name with a line end in it would forge or break one.
static bool receipt_safe(const char* name) {
  // Only a line feed or carriage return is refused here; other characters are left to bare_name
  // when the receipt is read back.
  if (!strpbrk(name, "\n\r")) return true;
  complain("cannot seal under the name %s: it holds a line end", name);
  return false;
}

// argv holds the arguments after the verb: argv[0] is the source and argv[1] is the optional
// output name.
int cmd_seal(int argc, char** argv) {
  if (argc < 1 || argc > 2)
    return usage_error("seal takes a source file and, if you like, an output name");
  const char* src = argv[0];
  char out[PATHMAX], receipt[PATHMAX];
  if (argc == 2) copy_path(out, argv[1]);
  else default_output(out, src);
  if (ends_with(out, ".vextral"))
    return usage_error(
        "the output of seal is HazelCode: give it a name that does not end in .vextral");
  // The receipt name is out plus the five bytes of ".seal" plus a NUL, so strlen(out) + 5 must
  // stay below PATHMAX; the memcpy of 6 bytes below copies the NUL too.
  if (strlen(out) + 5 >= size_t(PATHMAX)) return usage_error("the output name is too long");
  memcpy(receipt, out, strlen(out));
  memcpy(receipt + strlen(out), ".seal", 6);
  // Names are checked before build, so a refused name leaves no program behind.
  if (!receipt_safe(base_name(src)) || !receipt_safe(base_name(out))) return 1;
  if (build(src, out) != 0) return 1;  // a program with imports is sealed linked, as it runs
  char hc[65], hs[65], ho[65];
  // The file at g_seed is the one whose digest the receipt records as the compiler.
  if (!sha_file(g_seed, hc) || !sha_file(src, hs) || !sha_file(out, ho)) {
    complain("cannot read the files to seal");
    return 1;
  }
  char text[4 * PATHMAX];
  int n = snprintf(text, sizeof text,
                   "vextral-seal 1\ntoolchain %s\ncompiler %s\nsource %s %s\nbytecode %s %s\n",
                   VEXTRAL_VERSION, hc, hs, base_name(src), ho, base_name(out));
  // Refusing a receipt path that is the source itself keeps the source from being overwritten; the
  // program built just before is left in place.
  if (same_file(receipt, src) || !put_file(receipt, text, size_t(n))) {
    complain("cannot write %s", receipt);
    return 1;
  }
  say("sealed %s into %s, receipt %s", base_name(src), out, receipt);
  char od[PATHMAX], sd[PATHMAX], aod[PATHMAX], asd[PATHMAX];
  dir_of(od, out);
  dir_of(sd, src);
  // Receipts hold bare names, so prove without a source argument looks beside the seal; the note
  // appears only when both folders resolve and differ.
  if (full_path(aod, od) && full_path(asd, sd) && !same_file(aod, asd))
    say("note: the source is in another folder; to check, run: vextral prove %s %s", receipt, src);
  return 0;
}

// Copies at most cap-1 bytes; a longer text is reported as not fitting.
static bool take(char* out, size_t cap, const char* s, size_t n) {
  if (n >= cap) return false;
  memcpy(out, s, n);
  out[n] = 0;
  return true;
}

bool read_receipt(const char* text, size_t len, Receipt* r) {
  // Zeroing first leaves every flag false and every string empty for lines that never appear.
  memset(r, 0, sizeof *r);
  bool fits = true;
  const char* l;
  size_t n;
  for (size_t at = 0; next_line(text, len, &at, &l, &n);) {
    if (n == 0) continue;
    auto is = [&](const char* head) { return n >= strlen(head) && !memcmp(l, head, strlen(head)); };
    // n == 14 demands the exact line, so "vextral-seal 1 " with a trailing blank or "vextral-seal
    // 2" leaves magic unset.
    if (n == 14 && is("vextral-seal 1")) {
      r->magic = true;
    } else if (is("toolchain ")) {
      size_t k = n - 10 < 63 ? n - 10 : 63;  // only shown, so a long text is simply cut
      take(r->toolchain, sizeof r->toolchain, l + 10, k);
    } else if (is("compiler ")) {
      // At most 64 characters are taken. A longer line is cut, while a shorter one fails the
      // length check at the end.
      take(r->compiler, sizeof r->compiler, l + 9, n - 9 < 64 ? n - 9 : 64);
    } else if (is("source ") && n > 72) {
      take(r->source_sha, 65, l + 7, 64);
      // An overlong name fails the whole receipt through fits rather than being cut.
      fits = take(r->source, PATHMAX, l + 72, n - 72) && fits;
      r->has_source = true;
    } else if (is("bytecode ") && n > 74) {
      take(r->program_sha, 65, l + 9, 64);
      fits = take(r->program, PATHMAX, l + 74, n - 74) && fits;
      r->has_program = true;
    }
  }
  // A later line of one kind has already overwritten an earlier one. Only the compiler digest's
  // length is checked; the other digests are compared as text later.
  return fits && r->magic && strlen(r->compiler) == 64 && r->has_source && r->has_program &&
         bare_name(r->source) && bare_name(r->program);
}

int cmd_prove(int argc, char** argv) {
  if (argc < 1 || argc > 2)
    return usage_error("prove takes a .seal file and, if you like, the source");
  const char* seal = argv[0];
  size_t len = 0;
  // slurp's buffer is freed right after parsing; everything needed afterwards is copied into r.
  char* text = slurp(seal, &len);
  if (!text) {
    complain("cannot read %s", seal);
    return 1;
  }
  // Static because it holds two PATHMAX names.
  static Receipt r;
  bool ok = read_receipt(text, len, &r);
  free(text);
  if (!ok) {
    complain("%s is not a seal this toolchain can read", seal);
    return 1;
  }
  char dir[PATHMAX], src[PATHMAX], prog[PATHMAX];
  dir_of(dir, seal);
  // Without a second argument the source is looked for in the seal's folder; the program is always
  // looked for there.
  if (argc == 2) copy_path(src, argv[1]);
  else join(src, dir, r.source);
  join(prog, dir, r.program);
  char hp[65];
  // The program's presence and digest are checked before anything is rebuilt.
  if (!sha_file(prog, hp)) {
    say("NOT PROVEN: the sealed program %s is not beside the seal", r.program);
    return 1;
  }
  if (strcmp(hp, r.program_sha) != 0) {
    say("NOT PROVEN: %s is not the program that was sealed (it has changed or been replaced)",
        r.program);
    return 1;
  }
  if (!is_file(src)) {
    say("NOT PROVEN: the source %s was not found (name it after the seal)", src);
    return 1;
  }
  char rebuilt[PATHMAX];
  // The rebuilt file is unlinked on both the failure and the success path, so no temporary file is
  // left.
  temp_file(rebuilt);
  if (build(src, rebuilt) != 0) {
    unlink(rebuilt);
    say("NOT PROVEN: the source does not compile");
    return 1;
  }
  char hr[65], hc[65], hs[65];
  bool read = sha_file(rebuilt, hr) && sha_file(g_seed, hc) && sha_file(src, hs);
  unlink(rebuilt);
  if (!read) {
    complain("cannot read the rebuilt files");
    return 1;
  }
  const char* name = base_name(src);
  // The causes are tried in order: a different compiler first, then a changed source digest, then
  // imports. When none applies, only the headline is printed.
  if (strcmp(hr, r.program_sha) != 0) {
    say("NOT PROVEN: %s does not build into the sealed program", name);
    if (strcmp(hc, r.compiler) != 0)
      say("  the seal was made by another compiler (toolchain %s); prove it with that one",
          r.toolchain);
    else if (strcmp(hs, r.source_sha) != 0)
      say("  the source has changed in meaning since it was sealed");
    else if (has_import(src))
      say("  a module it imports, or how they link, has changed since it was sealed");
    return 1;
  }
  say("PROVEN: %s builds, byte for byte, into %s", name, r.program);
  // A match in the rebuilt bytes proves the seal even when the source text or compiler digest
  // differs; those only add notes.
  if (strcmp(hs, r.source_sha) != 0)
    say("  (the text of the source differs from what was sealed; what it means does not)");
  if (strcmp(hc, r.compiler) != 0)
    say("  (sealed by another compiler, toolchain %s, which agrees with this one on this program)",
        r.toolchain);
  return 0;
}
