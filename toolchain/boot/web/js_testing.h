// Test helper: runs script texts as the scripts of one run and answers the message lines.
#pragma once
#include "js.h"

#include <string>
#include <vector>

inline std::string js_lines(const std::vector<std::string>& scripts, size_t arena_limit = 0) {
  JCtx* c = js_ctx_new();
  if (!c) return "<no context>";
  c->A.limit = arena_limit;
  js_lib_install(c);
  for (const std::string& s : scripts) js_exec(c, s.data(), s.size());
  std::string out(c->log ? c->log : "", c->logn);
  js_ctx_free(c);
  return out;
}

inline std::string js_lines(const std::string& script, size_t arena_limit = 0) {
  return js_lines(std::vector<std::string>{script}, arena_limit);
}
