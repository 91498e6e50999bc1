/*
 * Builtins for whole-file reads and writes, an in-memory file table, a streaming line sink, and
 * numeric and file helpers kept from the older toolchain, registered as two families. Each builtin
 * reads its arguments through hc_arg and answers through hc_bi_return, or stops the run with
 * status 2 through hc_fault. The sink keeps one open descriptor, its path and a byte count in the
 * shared g_sink, so sink_open, any number of sink_line calls and sink_close have to come in that
 * order. The numeric helpers build their results with hc_number_list and fill in the zeros it
 * starts with.
 */
#include "bi_files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "bi_core.h"
#include "hc_files.h"

namespace {

inline const Val* arg(Vm* vm, int k, int i) { return hc_arg(vm, k, i); }
inline bool is_str(const Val* v) { return v->tag == V_STR; }
inline Val empty() { return v_strn("", 0); }

// ---- files ----

int bi_read_file(Vm* vm, int k) {
  // A non-string path stops the run; a path that cannot be read stops it too and names the host
  // path.
  const Val* p = arg(vm, k, 0);
  if (!is_str(p)) return hc_fault(vm, 2, "hc_exec: read_file wants a string");
  size_t n = 0;
  char* data = hc_read_file(p->s, &n);
  if (!data) return hc_fault(vm, 2, "hc_exec: read_file: cannot open '%s'", hc_host_path(p->s));
  // v_strn builds the answer from the bytes before the buffer from hc_read_file is freed.
  Val r = v_strn(data, n);
  free(data);
  return hc_bi_return(vm, k, r);
}

int bi_file_exists(Vm* vm, int k) {
  const Val* p = arg(vm, k, 0);
  size_t n = 0;
  // Existence is checked by reading the whole file; a non-string path or a failed read answers 0.
  char* data = is_str(p) ? hc_read_file(p->s, &n) : nullptr;
  free(data);
  return hc_bi_return(vm, k, v_float(data ? 1 : 0));
}

int bi_write_file(Vm* vm, int k) {
  const Val *p = arg(vm, k, 0), *body = arg(vm, k, 1);
  if (!is_str(p)) return hc_fault(vm, 2, "hc_exec: write_file wants a path string");
  if (!hc_wbegin(p->s)) return hc_fault(vm, 2, "hc_exec: write_file: cannot create '%s'", hc_host_path(p->s));
  double total = 0;
  // Each list item becomes a line: a string is written as it is, then a newline is added unless it
  // already ends in one. A non-string item writes only the newline. For ["a\n", "b", 3] the file
  // is "a\nb\n\n" and the answer is 5. A body that is neither a list nor a string leaves an empty
  // file and answers 0.
  if (body->tag == V_LIST) {
    for (uint64_t i = 0; i < body->list->n; i++) {
      const Val& it = body->list->items[i];
      if (it.tag == V_STR) {
        hc_wput(it.s, it.slen);
        total += (double)it.slen;
      }
      if (it.tag != V_STR || it.slen == 0 || it.s[it.slen - 1] != '\n') {
        hc_wput("\n", 1);
        total += 1;
      }
    }
  } else if (body->tag == V_STR) {
    hc_wput(body->s, body->slen);
    total = (double)body->slen;
  }
  // Failures while writing are reported here, when hc_wend ends the write, not at each hc_wput.
  if (!hc_wend()) return hc_fault(vm, 2, "hc_exec: write_file: cannot write '%s'", hc_host_path(p->s));
  return hc_bi_return(vm, k, v_float(total));
}

int bi_vfs_put(Vm* vm, int k) {
  const Val *p = arg(vm, k, 0), *t = arg(vm, k, 1);
  // Answers vfs_set's result, or 0 without touching the table when either argument is not a
  // string.
  int ok = is_str(p) && is_str(t) ? vfs_set(p->s, t->s, t->slen) : 0;
  return hc_bi_return(vm, k, v_float(ok));
}

int bi_vfs_get(Vm* vm, int k) {
  const Val* p = arg(vm, k, 0);
  // A negative index from vfs_find means no entry; the answer is then an empty string.
  int i = is_str(p) ? vfs_find(p->s) : -1;
  return hc_bi_return(vm, k, i < 0 ? empty() : v_strn(g_vfs[i].data, g_vfs[i].n));
}

int bi_vfs_has(Vm* vm, int k) {
  const Val* p = arg(vm, k, 0);
  return hc_bi_return(vm, k, v_float(is_str(p) && vfs_find(p->s) >= 0 ? 1 : 0));
}

int bi_vfs_clear(Vm* vm, int k) {
  const Val* p = arg(vm, k, 0);
  return hc_bi_return(vm, k, v_float(is_str(p) ? vfs_clear(p->s) : 0));
}

// Both always answer fixed values, 0 and "", and capture nothing.
int bi_out_capture(Vm* vm, int k) { return hc_bi_return(vm, k, v_float(0)); }
int bi_out_take(Vm* vm, int k) { return hc_bi_return(vm, k, empty()); }

// ---- the streaming sink ----

// Closes the open sink; answers false when the close lost bytes.
bool sink_shut() {
  // With no open sink there is nothing to close, which counts as success.
  if (g_sink.fd < 0) return true;
  // fd is reset even when close fails, so a second shut after a failed one answers true.
  bool ok = close(g_sink.fd) == 0;
  g_sink.fd = -1;
  return ok;
}

int bi_sink_open(Vm* vm, int k) {
  const Val* p = arg(vm, k, 0);
  if (!is_str(p)) return hc_fault(vm, 2, "hc_exec: sink_open wants a path string");
  // Opening the path already open answers 1 and keeps the file and its count; a different path
  // closes the old sink first and truncates the new file.
  if (g_sink.fd >= 0 && strcmp(g_sink.path, p->s) == 0) return hc_bi_return(vm, k, v_float(1));
  if (!sink_shut()) return hc_fault(vm, 2, "hc_exec: sink_open: cannot write '%s'", g_sink.path);
  free(g_sink.path);
  g_sink.path = strdup(p->s);
  if (!g_sink.path) hc_out_of_memory();
  // The count restarts only on a new open, so sink_close can still report the last sink's total
  // after it closes.
  g_sink.count = 0;
  g_sink.fd = open(hc_sys_path(p->s).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (g_sink.fd < 0) return hc_fault(vm, 2, "hc_exec: sink_open: cannot create '%s'", p->s);
  return hc_bi_return(vm, k, v_float(1));
}

// Copies the text and appends the newline so the line goes out in as few writes as possible.
// Writes interrupted by a signal are retried, a short write continues from where it stopped, and
// any other error or a zero write gives up and answers 0.
int write_line(const char* p, size_t n) {
  char* line = (char*)malloc(n + 1);
  if (!line) return 0;
  memcpy(line, p, n);
  line[n] = '\n';
  // One write a line: the line reaches the file whole or the sink reports it.
  size_t done = 0;
  while (done < n + 1) {
    ssize_t w = write(g_sink.fd, line + done, n + 1 - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += (size_t)w;
  }
  free(line);
  return done == n + 1;
}

int bi_sink_line(Vm* vm, int k) {
  const Val* v = arg(vm, k, 0);
  if (g_sink.fd < 0) return hc_fault(vm, 2, "hc_exec: sink_line with no open sink");
  char buf[40];
  const char* p = buf;
  size_t n;
  if (is_str(v)) {
    p = v->s;
    n = v->slen;
  } else {
    // A non-string is written as a number with %.17g, which fits in buf; sink_line(2.5) writes
    // "2.5\n".
    n = (size_t)snprintf(buf, sizeof buf, "%.17g", as_num(v));
  }
  if (!write_line(p, n)) return hc_fault(vm, 2, "hc_exec: sink_line: cannot write '%s'", g_sink.path);
  // count is the bytes written since the open, including each newline; "2.5\n" adds 4.
  g_sink.count += (int64_t)n + 1;
  return hc_bi_return(vm, k, v_float((double)g_sink.count));
}

int bi_sink_close(Vm* vm, int k) {
  if (!sink_shut()) return hc_fault(vm, 2, "hc_exec: sink_close: cannot write '%s'", g_sink.path);
  return hc_bi_return(vm, k, v_float((double)g_sink.count));
}

// ---- kept from the older toolchain ----

bool all_numbers(const Val* v) {
  // A non-list is refused; an empty list passes.
  if (v->tag != V_LIST) return false;
  for (uint64_t i = 0; i < v->list->n; i++)
    if (v->list->items[i].tag != V_FLOAT) return false;
  return true;
}

int refuse(Vm* vm, const char* name, const char* why) { return hc_fault(vm, 2, "hc_exec: %s %s", name, why); }

int bi_nn_gelu(Vm* vm, int k) {
  const Val* x = arg(vm, k, 0);
  if (x->tag != V_FLOAT) return refuse(vm, "nn_gelu", "expects a number");
  double v = x->f;
  // The tanh approximation of GELU, applied to one number.
  return hc_bi_return(vm, k, v_float(0.5 * v * (1 + std::tanh(0.7978845608028654 * (v + 0.044715 * v * v * v)))));
}

int bi_nn_softmax(Vm* vm, int k) {
  const Val* x = arg(vm, k, 0);
  if (!all_numbers(x)) return refuse(vm, "nn_softmax", "expects a list of numbers");
  uint64_t n = x->list->n;
  double top = -INFINITY, sum = 0;
  // The largest value is subtracted before exp so no term overflows; the sum then normalizes the
  // terms. An empty list gives an empty list.
  for (uint64_t i = 0; i < n; i++) top = std::fmax(top, x->list->items[i].f);
  List* l = hc_number_list(n);
  for (uint64_t i = 0; i < n; i++) sum += l->items[i].f = std::exp(x->list->items[i].f - top);
  for (uint64_t i = 0; i < n; i++) l->items[i].f /= sum;
  return hc_bi_return(vm, k, v_list(l));
}

int bi_nn_argmax(Vm* vm, int k) {
  const Val* x = arg(vm, k, 0);
  if (!all_numbers(x)) return refuse(vm, "nn_argmax", "expects a list of numbers");
  double best = -INFINITY;
  uint64_t at = 0;
  // The strict > keeps the first of equal maxima; NaN never wins, so an empty list, or one of only
  // NaN or -inf, answers 0.
  for (uint64_t i = 0; i < x->list->n; i++)
    if (x->list->items[i].f > best) {
      best = x->list->items[i].f;
      at = i;
    }
  return hc_bi_return(vm, k, v_float((double)at));
}

int bi_nn_matvec(Vm* vm, int k) {
  const Val *rows = arg(vm, k, 0), *vec = arg(vm, k, 1);
  bool lists = rows->tag == V_LIST;
  // Every row must be a list before anything reads it as numbers.
  for (uint64_t i = 0; lists && i < rows->list->n; i++) lists = rows->list->items[i].tag == V_LIST;
  if (!lists) return refuse(vm, "nn_matvec", "expects a list of rows");
  if (!all_numbers(vec)) return refuse(vm, "nn_matvec", "expects a numeric vector");
  for (uint64_t i = 0; i < rows->list->n; i++)
    if (!all_numbers(&rows->list->items[i])) return refuse(vm, "nn_matvec", "expects numeric rows");
  List* l = hc_number_list(rows->list->n);
  for (uint64_t i = 0; i < rows->list->n; i++) {
    const List* r = rows->list->items[i].list;
    // Each row is dotted with the vector over the shorter of the two, so row [1, 2, 3] against [4,
    // 5] gives 14; the result has one entry for each row.
    uint64_t m = r->n < vec->list->n ? r->n : vec->list->n;
    double s = 0;
    for (uint64_t j = 0; j < m; j++) s += r->items[j].f * vec->list->items[j].f;
    l->items[i].f = s;
  }
  return hc_bi_return(vm, k, v_list(l));
}

int bi_nn_layernorm(Vm* vm, int k) {
  const Val *x = arg(vm, k, 0), *g = arg(vm, k, 1), *b = arg(vm, k, 2);
  if (!all_numbers(x) || !all_numbers(g) || !all_numbers(b))
    return refuse(vm, "nn_layernorm", "expects three lists of numbers");
  uint64_t n = x->list->n;
  double mean = 0, var = 0;
  for (uint64_t i = 0; i < n; i++) mean += x->list->items[i].f;
  // The mean and variance come from all of x; an empty x leaves m at 0, so the NaN they give never
  // reaches the result.
  mean /= (double)n;
  for (uint64_t i = 0; i < n; i++) var += (x->list->items[i].f - mean) * (x->list->items[i].f - mean);
  var /= (double)n;
  // The result is as long as the shortest of x, g and b, and 0.00001 is added to the variance
  // before the square root.
  uint64_t m = n;
  if (g->list->n < m) m = g->list->n;
  if (b->list->n < m) m = b->list->n;
  List* l = hc_number_list(m);
  for (uint64_t i = 0; i < m; i++)
    l->items[i].f = (x->list->items[i].f - mean) / std::sqrt(var + 0.00001) * g->list->items[i].f + b->list->items[i].f;
  return hc_bi_return(vm, k, v_list(l));
}

int bi_step_divide(Vm* vm, int k) {
  const Val *a = arg(vm, k, 0), *b = arg(vm, k, 1);
  if (a->tag != V_FLOAT || b->tag != V_FLOAT) return refuse(vm, "step_divide", "expects numbers");
  double x = a->f, y = b->f, r;
  // 0 / 0 answers 0, and a nonzero x over zero answers the double just below 0.1, negative when
  // the signs of x and y differ.
  if (y != 0) r = x / y;
  else if (x == 0) r = 0;
  else r = std::nextafter(0.1, 0.0) * (std::signbit(x) != std::signbit(y) ? -1 : 1);
  return hc_bi_return(vm, k, v_float(r));
}

int bi_read_bytes(Vm* vm, int k) {
  const Val* p = arg(vm, k, 0);
  if (!is_str(p)) return refuse(vm, "read_bytes", "expects a file name");
  size_t n = 0;
  char* data = hc_read_file(p->s, &n);
  if (!data) return hc_fault(vm, 2, "hc_exec: read_bytes: cannot open '%s'", p->s);
  List* l = hc_number_list(n);
  // Each byte becomes a number from 0 to 255.
  for (size_t i = 0; i < n; i++) l->items[i].f = (uint8_t)data[i];
  free(data);
  return hc_bi_return(vm, k, v_list(l));
}

// Writes the n low bytes of v, lowest first, as WAV headers need.
void put_le(uint8_t* p, uint32_t v, int n) {
  for (int i = 0; i < n; i++) p[i] = (uint8_t)(v >> (8 * i));
}

int bi_write_wav(Vm* vm, int k) {
  const Val *p = arg(vm, k, 0), *s = arg(vm, k, 1);
  if (!is_str(p)) return refuse(vm, "write_wav", "expects a file name");
  if (s->tag != V_LIST) return refuse(vm, "write_wav", "expects a list of samples");
  uint64_t n = s->list->n;
  // The sample count is checked against WAV_SAMPLES_MAX before the allocation of 44 header bytes
  // plus 4 bytes for each sample.
  uint8_t* img = (double)n < WAV_SAMPLES_MAX ? (uint8_t*)malloc(44 + 4 * n) : nullptr;
  if (!img) return refuse(vm, "write_wav", "has too many samples");
  memcpy(img, "RIFF", 4);
  put_le(img + 4, (uint32_t)(36 + 4 * n), 4);
  memcpy(img + 8, "WAVEfmt ", 8);
  put_le(img + 16, 16, 4);
  put_le(img + 20, 3, 2);  // IEEE floating point
  // Mono at 48000 samples a second; 4 bytes a frame gives the byte rate 48000 x 4 = 192000, with
  // 32 bits a sample.
  put_le(img + 22, 1, 2);
  put_le(img + 24, 48000, 4);
  put_le(img + 28, 192000, 4);
  put_le(img + 32, 4, 2);
  put_le(img + 34, 32, 2);
  memcpy(img + 36, "data", 4);
  put_le(img + 40, (uint32_t)(4 * n), 4);
  for (uint64_t i = 0; i < n; i++) {
    const Val& v = s->list->items[i];
    // Each sample is stored as a 32-bit float; items that are not numbers become silence.
    float f = v.tag == V_FLOAT ? (float)v.f : 0.0f;
    uint32_t bits;
    memcpy(&bits, &f, 4);
    put_le(img + 44 + 4 * i, bits, 4);
  }
  // The image is freed whether or not the file could be created.
  bool made = hc_wbegin(p->s);
  if (made) hc_wput(img, 44 + 4 * n);
  free(img);
  if (!made) return hc_fault(vm, 2, "hc_exec: write_wav: cannot create '%s'", p->s);
  if (!hc_wend()) return hc_fault(vm, 2, "hc_exec: write_wav: cannot write '%s'", p->s);
  return hc_bi_return(vm, k, v_float(1));
}

int bi_now_ms(Vm* vm, int k) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // The nanoseconds are cut to whole milliseconds before they are added to the seconds.
  double ms = std::floor((double)ts.tv_sec * 1000.0 + (double)(ts.tv_nsec / 1000000));
  return hc_bi_return(vm, k, v_float(ms));
}

// Each entry pairs a builtin's name with two argument counts, equal for every entry here, and its
// function.
const BiEntry FILES[] = {
    {"read_file", 1, 1, bi_read_file},
    {"file_exists", 1, 1, bi_file_exists},
    {"write_file", 2, 2, bi_write_file},
    {"vfs_put", 2, 2, bi_vfs_put},
    {"vfs_get", 1, 1, bi_vfs_get},
    {"vfs_has", 1, 1, bi_vfs_has},
    {"vfs_clear", 1, 1, bi_vfs_clear},
    {"out_capture", 1, 1, bi_out_capture},
    {"out_take", 0, 0, bi_out_take},
    {"sink_open", 1, 1, bi_sink_open},
    {"sink_line", 1, 1, bi_sink_line},
    {"sink_close", 1, 1, bi_sink_close},
};

const BiEntry COMPAT[] = {
    {"nn_gelu", 1, 1, bi_nn_gelu},
    {"nn_softmax", 1, 1, bi_nn_softmax},
    {"nn_argmax", 1, 1, bi_nn_argmax},
    {"nn_matvec", 2, 2, bi_nn_matvec},
    {"nn_layernorm", 3, 3, bi_nn_layernorm},
    {"step_divide", 2, 2, bi_step_divide},
    {"read_bytes", 1, 1, bi_read_bytes},
    {"write_wav", 2, 2, bi_write_wav},
    {"now_ms", 0, 0, bi_now_ms},
};

}  // namespace

// The names given to bi_family here are the names of the two families.
const BiFamily bi_files_family = bi_family("files", FILES);
const BiFamily bi_compat_family = bi_family("compat", COMPAT);
