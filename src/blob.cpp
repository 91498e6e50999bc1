// `vextral blob`: packs the sys cells of a HazelCode program into a native module by running the
// kit's back end (toolchain/lib/native, natcheck, natsys) joined with the packing program below.
#include "blob.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compile.h"
#include "files.h"
#include "paths.h"
#include "process.h"

// The packing program: calls the back end, runs its checker and prints the module's lines.
static const char BLOB_DRIVER[] = R"BLOB(
cell bl_hex2(v: float) -> string { let dg = "0123456789abcdef"; output concat(str_slice(dg, floor(v / 16.0), 1.0), str_slice(dg, mod(v, 16.0), 1.0)); }
cell main_blob() -> float {
    let r = nsys_compile_o(read_file("__TARGET_PATH__"), 1.0, 0.0, 1.0);
    gate len(r[3]) > 0.0 then { print(concat("BLOBFAIL left out: ", r[3][0])); output 1.0; }
    let e = nat_verify_p(r[0], r[2], r[5], 1.0);
    gate len(e) > 0.0 then { print(concat("BLOBFAIL checker: ", e[0])); output 1.0; }
    let code = r[0];
    let n = str_bytes(code);
    print(concat("BLOB1 ", n));
    let names = r[1];
    let offs = r[2];
    let i = 0.0;
    while i < len(names) {
        let nm = names[i];
        let l = len(nm);
        gate l > 2.0 then {
            gate str_slice(nm, l - 2.0, 2.0) == "#i" then { print(concat("BLOBOFF ", concat(str_slice(nm, 0.0, l - 2.0), concat(" ", offs[i])))); }
        }
        i = i + 1.0;
    }
    let line = "";
    let k = 0.0;
    while k < n {
        line = concat(line, bl_hex2(s_get(code, k, 1.0)));
        k = k + 1.0;
    }
    print(concat("BLOB2 ", line));
    output 0.0;
}
)BLOB";

// Every CR byte is dropped, not only one before an LF, so a part saved with CRLF line ends joins
// as LF lines. The added LF keeps the next part's first line apart even when this text lacks a
// final line end.
int append_lf(FILE* f, const char* text, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (text[i] != '\r' && fputc(text[i], f) == EOF) return 0;
  return fputc('\n', f) != EOF;
}

// The back end's three sources and the packing program into one source file; 0 on any failure.
static int assemble(const char* path) {
  // Opened in binary mode so the bytes written are exactly the ones given, with no line-end
  // translation.
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  int ok = 1;
  // The three parts go in this order, each followed by one LF, and the packing program comes after
  // them in the same file.
  static const char* const parts[] = {"toolchain/lib/native.vextral", "toolchain/lib/natcheck.vextral",
                                      "toolchain/lib/natsys.vextral"};
  for (const char* rel : parts) {
    char p[PATHMAX];
    // The parts are found under the kit root, not the working folder, so blob works from any
    // folder.
    join(p, g_root, rel);
    size_t n = 0;
    char* text = slurp(p, &n);
    // An unreadable part fails the whole assembly, and the loop stops at once; the half-written
    // file is left for make_blob to remove.
    if (!text || !append_lf(f, text, n)) ok = 0;
    free(text);
    if (!ok) break;
  }
  if (ok && fputs(BLOB_DRIVER + 1, f) == EOF) ok = 0;  // + 1: the raw string's first line feed
  // The close is checked too, because buffered bytes may only fail to reach the disk when the file
  // is closed.
  if (fclose(f) != 0) ok = 0;
  return ok;
}

// Whether some line of the log after its first begins with "BLOB2 ".
static bool has_code_line(const char* log) {
  // The search starts at the first LF, so the log's first line is never tested: a log that is only
  // "BLOB2 ab" with no LF gives false.
  const char* nl = strchr(log, '\n');
  while (nl) {
    if (!strncmp(nl + 1, "BLOB2 ", 6)) return true;
    nl = strchr(nl + 1, '\n');
  }
  return false;
}

int make_blob(const char* in, const char* out, int quiet) {
  if (!is_file(in)) {
    complain("there is no file named %s", in);
    return 1;
  }
  // Only the HazelCode program is packed; a name ending ".vextral" is refused before any temporary
  // file exists.
  if (ends_with(in, ".vextral")) {
    complain("blob takes HazelCode: run vextral bleed on %s first", in);
    return 1;
  }
  char ain[PATHMAX], aout[PATHMAX];
  if (!full_path(ain, in)) {
    complain("cannot resolve the path %s", in);
    return 1;
  }
  if (!full_path(aout, out)) {
    complain("cannot resolve the path %s", out);
    return 1;
  }
  // The output may not be the input file itself (a link to it counts too) nor any .vextral source.
  if (same_file(ain, aout) || ends_with(out, ".vextral")) {
    complain("the output would overwrite a source or the input");
    return 1;
  }
  char base[PATHMAX], src[PATHMAX], prog[PATHMAX], log[PATHMAX];
  // The suffixed name is built from a fresh temporary file, so both base and src are removed at
  // the end.
  temp_file(base);
  if (!add_suffix(src, base, ".vextral")) {
    complain("cannot write %s.vextral", base);
    unlink(base);
    return 1;
  }
  int rc = 1;
  // An empty path marks a temporary file that was never made, so the cleanup below skips it.
  prog[0] = log[0] = 0;
  if (!assemble(src)) {
    // If src is missing, writing failed; otherwise a back-end source could not be read.
    if (!is_file(src)) complain("cannot write %s", src);
    else complain("cannot assemble the blob driver (run vextral verify)");
  } else {
    temp_file(prog);
    if (compile(src, prog) == 0) {
      temp_file(log);
      // The input's full path reaches the child only through HC_TARGET, and it is taken out again
      // right after the run, so later children do not inherit it.
      set_env("HC_TARGET", ain);
      // The run's status is not used: success is judged from the log alone.
      run_program(prog, "main_blob", nullptr, 0, log);
      clear_env("HC_TARGET");
      size_t n = 0;
      char* text = slurp(log, &n);
      // The run counts as failed if the log cannot be read, holds "BLOBFAIL" anywhere, or has no
      // "BLOB2 " line after its first line.
      if (!text || memmem(text, n, "BLOBFAIL", 8) || !has_code_line(text)) {
        relay_messages(log);
        complain("could not make a module from %s", in);
      } else {
        // The module: the lines that begin "BLOB", each without a final CR, ended by LF.
        char* mod = must((char*)malloc(n + 2));
        size_t m = 0;
        int cells = 0;
        long bytes = 0;
        const char* line;
        size_t keep;
        for (size_t at = 0; next_line(text, n, &at, &line, &keep);) {
          if (keep >= 4 && !memcmp(line, "BLOB", 4)) {
            // One BLOBOFF line is printed per back-end name ending "#i", so this counts the packed
            // cells.
            if (keep >= 8 && !memcmp(line, "BLOBOFF ", 8)) cells++;
            // "BLOB1 312" gives 312; if there are several BLOB1 lines, the last one wins.
            if (keep >= 6 && !memcmp(line, "BLOB1 ", 6)) bytes = strtol(line + 6, nullptr, 10);
            memcpy(mod + m, line, keep);
            m += keep;
            mod[m++] = '\n';
          }
        }
        // Missing folders above the output are made first, so an output like x/y/m.blob can be
        // written.
        make_parents(aout);
        if (!put_file(aout, mod, m)) {
          complain("cannot write %s", out);
        } else {
          if (!quiet) say("packed %d cells, %ld bytes of machine code, into %s", cells, bytes, out);
          rc = 0;
        }
        free(mod);
      }
      free(text);
    }
  }
  // Cleanup runs on every path that gets past the suffix step, whether packing failed or
  // succeeded.
  unlink(base);
  unlink(src);
  if (prog[0]) unlink(prog);
  if (log[0]) unlink(log);
  return rc;
}

int cmd_blob(int argc, char** argv) {
  // argc counts only the words after the verb, so exactly an input and an output are accepted.
  if (argc != 2) return usage_error("blob takes a .hc file and an output name");
  return make_blob(argv[0], argv[1], 0);
}
