// Running small HazelCode programs inside a test process: the program's text as one operation a
// line, what it prints and the run's status.
#pragma once
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "hc_native.h"
#include "hc_out.h"
#include "hc_vm.h"

namespace {

struct HcRun {
  int status;
  std::string out, err;
};

inline std::string g_out, g_err;

// Runs a HazelCode text in this process and captures what it writes.
HcRun run_hc(const std::string& text) {
  g_out.clear();
  g_err.clear();
  g_out_capture = [](const char* b, size_t n) { g_out.append(b, n); };
  g_err_capture = [](const char* b, size_t n) { g_err.append(b, n); };
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back(0);
  HcRun r;
  r.status = hc_run(buf.data(), text.size(), "test.hc", "main");
  hc_run_free();
  native_forget_bindings();
  g_out_capture = nullptr;
  g_err_capture = nullptr;
  r.out = g_out;
  r.err = g_err;
  return r;
}

// Lines of HazelCode made readable: each argument is one operation line.
std::string hc(std::initializer_list<std::string> lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}
std::string num(double x) {
  char b[64];
  snprintf(b, sizeof b, "pulse|_|%.17g", x);
  return b;
}
std::string str(const std::string& s) { return "pulse_str|" + s + "|0"; }
}  // namespace
