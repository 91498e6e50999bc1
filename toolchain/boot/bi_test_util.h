// A small stand-in machine for calling one builtin directly in tests: push the arguments, look the
// builtin up by name and count as the loader does, run it, and read back its answer and whatever
// it wrote to standard output and error.
#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hc_builtin.h"
#include "hc_out.h"

struct BiCall {
  int rc = -1;          // HC_GO, HC_STOP, or -1 when no builtin takes the name and count
  int status = 0;       // the stop's status
  std::string answer;   // the answer as show() writes it
  std::string out, err; // standard output and error written during the call
  size_t sp_left = 0;   // values the call left on the stack
};

inline std::string g_test_out, g_test_err;

// Joins texts (a plain + of a literal and a temporary string trips a false warning of g++ 12).
template <class... T>
std::string cat(const T&... parts) {
  std::string s;
  (s += ... += parts);
  return s;
}

// The value as text: numbers by num_text, strings quoted with \xNN for bytes outside printable
// ASCII, lists in brackets, nil as nil.
inline std::string show(const Val& v) {
  char buf[NUM_TEXT_MAX];
  switch (v.tag) {
    case V_FLOAT: return std::string(buf, num_text(v.f, buf));
    case V_STR: {
      std::string s = "\"";
      for (uint64_t i = 0; i < v.slen; i++) {
        unsigned char c = (unsigned char)v.s[i];
        if (c >= 32 && c < 127 && c != '"' && c != '\\') {
          s += (char)c;
        } else {
          snprintf(buf, sizeof buf, "\\x%02x", c);
          s += buf;
        }
      }
      s += '"';
      return s;
    }
    case V_LIST: {
      std::string s = "[";
      for (uint64_t i = 0; i < v.list->n; i++) {
        if (i) s += ", ";
        s += show(v.list->items[i]);
      }
      s += ']';
      return s;
    }
    case V_ORGAN: return "<organ>";
    default: return "nil";
  }
}

// Arguments: numbers, strings, or values made by the caller (owned; the call takes them over).
struct Arg {
  Val v;
  Arg(double x) : v(v_float(x)) {}
  Arg(int x) : v(v_float(x)) {}
  Arg(const char* s) : v(v_str(s)) {}
  Arg(const std::string& s) : v(v_strn(s.data(), s.size())) {}
  Arg(Val x) : v(x) {}
};

inline Val list_of(std::vector<Arg> items) {
  List* l = hcl_new(items.size());
  for (Arg& a : items) hcl_push(l, a.v);
  return v_list(l);
}

// Calls the builtin as the task at index cur of the task table (-1: the main program), a user
// task when `user` is set: then the refusal of the builtin step comes first (its text in err, rc
// HC_STOP, as the loop would fault).
inline BiCall call_bi_as(int cur, bool user, const char* name, std::vector<Arg> args) {
  static Val stack[64];
  static size_t frame_lo[2];
  Vm vm{};
  vm.cur = cur;
  vm.user = user;
  vm.m.stk = stack;
  vm.m.scap = 64;
  vm.m.frame_lo = frame_lo;
  vm.m.ret_stack = frame_lo;
  vm.m.dcap = 1;
  Vm* saved = g_vm;
  g_vm = &vm;
  for (Arg& a : args) stack[vm.m.sp++] = a.v;
  int k = (int)args.size();
  BiCall r;
  g_test_out.clear();
  g_test_err.clear();
  g_out_capture = [](const char* b, size_t n) { g_test_out.append(b, n); };
  g_err_capture = [](const char* b, size_t n) { g_test_err.append(b, n); };
  const char* refusal = user ? hc_user_refusal(name) : nullptr;
  if (refusal) {
    r.rc = HC_STOP;
    g_test_err = refusal;
  } else if (BiFn fn = hc_builtin_find(name, k)) {
    r.rc = fn(&vm, k);
    r.status = vm.status;
    if (r.rc == HC_GO && vm.m.sp == 1) r.answer = show(stack[0]);
  }
  r.sp_left = vm.m.sp;
  while (vm.m.sp) v_free(&stack[--vm.m.sp]);
  g_out_capture = nullptr;
  g_err_capture = nullptr;
  g_vm = saved;
  r.out = g_test_out;
  r.err = g_test_err;
  return r;
}

// Calls the builtin as the main program, or as a user task when `user` is set.
inline BiCall call_bi(const char* name, std::vector<Arg> args, bool user = false) {
  return call_bi_as(user ? 0 : -1, user, name, std::move(args));
}

// The answer of a call that was expected to succeed, or a note of what went wrong.
inline std::string said(const BiCall& r) {
  if (r.rc == -1) return "<not implemented>";
  if (r.rc != HC_GO) return cat("<stop ", std::to_string(r.status), ": ", r.err, ">");
  return r.answer;
}

inline std::string eval(const char* name, std::vector<Arg> args) {
  return said(call_bi(name, std::move(args)));
}

// A table of calls and the answers they give, for gtest.
struct BiCase {
  const char* name;
  std::vector<Arg> args;
  std::string want;
};

inline void run_table(std::vector<BiCase> cases) {
  for (BiCase& c : cases) {
    std::string label = c.name;
    for (Arg& a : c.args) {
      label += ' ';
      label += show(a.v);
    }
    EXPECT_EQ(eval(c.name, std::move(c.args)), c.want) << label;
  }
}
