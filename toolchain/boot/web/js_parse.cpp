// Tokenizer, recursive-descent parser, hoisting and literal escapes.
#include "js.h"

#include <cstring>
#include <vector>

// Shared empty node that is handed out after a parse error or a failed allocation; js_lpush
// refuses to append to it, so it never gains a list.
static JNode g_empty_node = {N_EMPTY, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0};

// ---- Tokenizer --------------------------------------------------------------------------------

static inline bool name_ch(unsigned char ch) {
  // ASCII letters, `_`, `$` and every byte of 0x80 or above count as name bytes, so a multibyte
  // UTF-8 name is taken whole; digits are left out so a name cannot start with one, and callers
  // add them for the following bytes.
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' || ch == '$' || ch >= 0x80;
}
static inline bool digit(unsigned char ch) { return ch >= '0' && ch <= '9'; }

// Multi-byte punctuators, each listed ahead of its own prefixes (">>>=" before ">>>" before ">>"),
// because the scan takes the first match; any byte not starting one of these becomes a one-byte
// token. "?\?=" is escaped so it cannot be read as a trigraph.
static const char* const kPunct[] = {
    ">>>=", "===", "!==", "**=", "<<=", ">>=", ">>>", "...", "&&=", "||=", "?\?=",
    "=>",   "==",  "!=",  "<=",  ">=",  "&&",  "||",  "??",  "?.",  "++",  "--",
    "+=",   "-=",  "*=",  "/=",  "%=",  "&=",  "|=",  "^=",  "<<",  ">>",  "**"};

// Skips blanks and comments, records in nlb whether a newline was crossed (for semicolon insertion
// and restricted productions), then classifies one token into tk, ts and tn, plus tnum for
// numbers. It leaves c->p just past the token, and relies on regex_ok, set by js_adv, to decide
// what a '/' starts.
void js_next(JCtx* c) {
  const char* s = c->src;
  size_t n = c->n, p = c->p;
  c->nlb = 0;
  while (p < n) {
    unsigned char ch = (unsigned char)s[p];
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == 0xC2) {
      // Only a newline sets nlb; "\r" alone does not.
      if (ch == '\n') c->nlb = 1;
      p++;
    } else if (ch == '/' && p + 1 < n && s[p + 1] == '/') {
      while (p < n && s[p] != '\n') p++;
    } else if (ch == '/' && p + 1 < n && s[p + 1] == '*') {
      p += 2;
      // A newline inside a block comment sets nlb just as a bare one does; an unclosed comment
      // runs to the end of the text.
      while (p < n && !(s[p] == '*' && p + 1 < n && s[p + 1] == '/')) {
        if (s[p] == '\n') c->nlb = 1;
        p++;
      }
      p = p < n ? p + 2 : n;
    } else if (ch == '<' && n - p >= 4 && std::memcmp(s + p, "<!--", 4) == 0) {
      while (p < n && s[p] != '\n') p++;
    } else {
      break;
    }
  }
  // At the end the token is T_EOF with ts at the end of the text and tn 0, so later pointer and
  // length arithmetic stays in range.
  if (p >= n) {
    c->tk = T_EOF;
    c->ts = s + n;
    c->tn = 0;
    c->p = n;
    return;
  }
  size_t st = p;
  unsigned char ch = (unsigned char)s[p];
  // A number starts with a digit or with '.' followed by a digit, as in ".5".
  if (digit(ch) || (ch == '.' && p + 1 < n && digit((unsigned char)s[p + 1]))) {
    // Hex takes every following name or digit byte, so "0xFFn" or "0xZZ" is one token and
    // js_strnum decides its value.
    if (ch == '0' && p + 1 < n && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
      p += 2;
      while (p < n && (name_ch((unsigned char)s[p]) || digit((unsigned char)s[p]))) p++;
    } else {
      while (p < n && (digit((unsigned char)s[p]) || s[p] == '.' || s[p] == '_')) p++;
      // Decimal digits, dots and `_` separators have all been absorbed, so "1.2.3" is one token;
      // an exponent with an optional sign may follow.
      if (p < n && (s[p] == 'e' || s[p] == 'E')) {
        p++;
        if (p < n && (s[p] == '+' || s[p] == '-')) p++;
        while (p < n && digit((unsigned char)s[p])) p++;
      }
      if (p < n && s[p] == 'n') p++;
    }
    c->tk = T_NUM;
    c->ts = s + st;
    c->tn = p - st;
    // For "10n;" tn is 3 and vn becomes 2, so js_strnum sees "10".
    size_t vn = c->tn;
    if (p < n && vn && s[p - 1] == 'n') vn--;  // a BigInt suffix, unless it ends the text
    c->tnum = js_strnum(s + st, vn);
  } else if (name_ch(ch)) {
    while (p < n && (name_ch((unsigned char)s[p]) || digit((unsigned char)s[p]))) p++;
    // Keywords are lexed as plain T_ID tokens and told apart later by tok_is on their spelling.
    c->tk = T_ID;
    c->ts = s + st;
    c->tn = p - st;
  } else if (ch == '"' || ch == '\'') {
    p++;
    while (p < n && s[p] != (char)ch) p += s[p] == '\\' ? 2 : 1;
    if (p > n) p = n;
    c->tk = T_STR;
    // ts and tn exclude the quotes and keep escapes raw; js_unescape decodes them later. An
    // unclosed string runs to the end, and p steps past a closing quote only if one was found.
    c->ts = s + st + 1;
    c->tn = p - st - 1;
    if (p < n) p++;
  } else if (ch == '`') {
    p++;
    // lvl counts open `${`, so a backtick ends the template only outside a substitution; the whole
    // body, substitutions included, is kept raw.
    int lvl = 0;
    while (p < n) {
      if (s[p] == '\\') { p += 2; continue; }
      if (s[p] == '`' && lvl == 0) break;
      if (s[p] == '$' && p + 1 < n && s[p + 1] == '{') { lvl++; p += 2; continue; }
      if (s[p] == '}' && lvl > 0) lvl--;
      p++;
    }
    if (p > n) p = n;
    c->tk = T_TPL;
    c->ts = s + st + 1;
    c->tn = p - st - 1;
    if (p < n) p++;
  } else if (ch == '/' && c->regex_ok) {
    p++;
    // cls is set inside a character class, where '/' does not end the literal; a newline stops the
    // scan.
    int cls = 0;
    while (p < n && s[p] != '\n') {
      if (s[p] == '\\') { p += 2; continue; }
      if (s[p] == '[') cls = 1;
      else if (s[p] == ']') cls = 0;
      else if (s[p] == '/' && !cls) break;
      p++;
    }
    if (p > n) p = n;
    c->tk = T_REGEX;
    // ts and tn cover only the pattern between the slashes; the flag letters after it are consumed
    // but lie outside the token.
    c->ts = s + st + 1;
    c->tn = p - st - 1;
    if (p < n) p++;
    while (p < n && name_ch((unsigned char)s[p])) p++;
  } else {
    // Punctuation takes the first listed spelling that matches, else one byte.
    size_t len = 1;
    for (const char* op : kPunct) {
      size_t ol = std::strlen(op);
      if (n - p >= ol && std::memcmp(s + p, op, ol) == 0) {
        // "?." followed by a digit is not optional chaining: in `a?.5:b` the '?' stays a one-byte
        // token and ".5" lexes as a number.
        if (ol == 2 && op[0] == '?' && op[1] == '.' && p + 2 < n && digit((unsigned char)s[p + 2])) continue;
        len = ol;
        break;
      }
    }
    p += len;
    c->tk = T_P;
    c->ts = s + st;
    c->tn = len;
  }
  c->p = p;
}

static inline bool tok_is(JCtx* c, const char* t, size_t tl) {
  // Only punctuation and name tokens can match, so a string literal "if" never reads as the
  // keyword.
  return (c->tk == T_P || c->tk == T_ID) && c->tn == tl && std::memcmp(c->ts, t, tl) == 0;
}

// Sets regex_ok from the token being left, then lexes the next one. After a value (number, string,
// template, regex, a name, ')', ']', '}', postfix ++/--) a '/' is division; after any other
// punctuator, after EOF, or after the listed keywords it starts a regex.
void js_adv(JCtx* c) {
  switch (c->tk) {
    case T_NUM: case T_STR: case T_TPL: case T_REGEX: c->regex_ok = 0; break;
    case T_ID: {
      static const char* const kw[] = {"return", "typeof", "case", "in", "of", "delete", "void", "throw", "new"};
      c->regex_ok = 0;
      for (const char* w : kw)
        if (tok_is(c, w, std::strlen(w))) c->regex_ok = 1;
      break;
    }
    case T_P:
      c->regex_ok = !(tok_is(c, ")", 1) || tok_is(c, "]", 1) || tok_is(c, "}", 1) || tok_is(c, "++", 2) ||
                      tok_is(c, "--", 2));
      break;
    default: c->regex_ok = 1;
  }
  js_next(c);
}

static bool js_is(JCtx* c, const char* t) { return tok_is(c, t, std::strlen(t)); }
// Consumes the current token only when it matches.
static bool js_eat(JCtx* c, const char* t) {
  if (!js_is(c, t)) return false;
  js_adv(c);
  return true;
}
// Like js_eat, but a mismatch records an error naming the expected token.
static bool js_want(JCtx* c, const char* t) {
  if (js_eat(c, t)) return true;
  js_perr(c, t);
  return false;
}

void js_perr(JCtx* c, const char* what) {
  if (c->perr) return;
  c->perr = 1;
  size_t line = 1;
  for (size_t i = 0; i < c->p && i < c->n; i++) line += c->src[i] == '\n';
  size_t wl = std::strlen(what);
  if (wl > 112) wl = 112;
  char num[40];
  int nl = js_fmtnum(double(line), num);
  size_t k = 0;
  std::memcpy(c->err, "syntax: ", 8), k = 8;
  std::memcpy(c->err + k, what, wl), k += wl;
  std::memcpy(c->err + k, " near line ", 11), k += 11;
  std::memcpy(c->err + k, num, size_t(nl)), k += size_t(nl);
  c->err[k] = 0;
}

// Nodes come from the arena in c->A. On failure the error is recorded and the shared empty node is
// re-zeroed and returned, since an earlier caller may have written fields into it.
JNode* js_nd(JCtx* c, int32_t k) {
  JNode* x = static_cast<JNode*>(js_alloc(&c->A, sizeof(JNode)));
  if (!x) {
    js_perr(c, "out of memory");
    g_empty_node = JNode{};
    g_empty_node.k = N_EMPTY;
    return &g_empty_node;
  }
  x->k = k;
  return x;
}

void js_lpush(JCtx* c, JNode* x, JNode* y) {
  if (x == &g_empty_node) return;
  int32_t n = x->nl;
  // Capacity is implicit in the count: a new array is taken at 0 items and at each power of two
  // from 4, giving room for 4, 8, 16 and so on. At n == 4 an array of 8 is made and the 4 pointers
  // are copied; the old array stays in the arena.
  if (n == 0 || (n >= 4 && (n & (n - 1)) == 0)) {
    int32_t nc = n == 0 ? 4 : n * 2;
    JNode** nl = static_cast<JNode**>(js_alloc(&c->A, sizeof(JNode*) * size_t(nc)));
    // If the larger array cannot be allocated, y is not appended.
    if (!nl) return;
    if (n) std::memcpy(nl, x->l, sizeof(JNode*) * size_t(n));
    x->l = nl;
  }
  x->l[x->nl++] = y;
}

// The first spelling of the current name token: every later mention of a name then points at
// the same bytes, so lookups of scope variables and properties match on the pointer at once.
static const char* name_tok(JCtx* c) {
  const char* p = c->ts;
  size_t n = c->tn;
  // The table is allocated on first use; if that fails, names keep their own source pointers.
  if (!c->names) {
    c->names = static_cast<JCtx::JName*>(js_alloc(&c->A, sizeof(JCtx::JName) * JS_NAMES_MAX));
    if (!c->names) return p;
  }
  // Stopping inserts at three-quarters load keeps an empty slot in the table, so the probe loop
  // below always ends.
  if (c->nnames >= JS_NAMES_MAX * 3 / 4) return p;  // the table is full enough: names stay as written
  // FNV-1a hash of the spelling. The mask needs JS_NAMES_MAX to be a power of two, and collisions
  // probe the next slots in turn.
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; i++) h = (h ^ (unsigned char)p[i]) * 16777619u;
  for (uint32_t i = h & (JS_NAMES_MAX - 1);; i = (i + 1) & (JS_NAMES_MAX - 1)) {
    JCtx::JName& e = c->names[i];
    if (!e.p) {
      // The stored pointer points into the source text, so the text must outlive every tree that
      // holds it.
      e.p = p;
      e.n = n;
      c->nnames++;
      return p;
    }
    if (e.n == n && std::memcmp(e.p, p, n) == 0) return e.p;
  }
}

// ---- Statements ---------------------------------------------------------------------------------

static JNode* js_assign(JCtx* c);
static JNode* js_block(JCtx* c);
static void js_fn_rest(JCtx* c, JNode* f);

static void js_semi(JCtx* c) {
  // Automatic semicolon insertion: a missing ';' is accepted after a newline, before '}', or at
  // the end.
  if (js_eat(c, ";")) return;
  if (c->nlb || js_is(c, "}") || c->tk == T_EOF) return;
  js_perr(c, ";");
}

// kind is 0 for var and 1 for let or const, which are not told apart. pc_decl is bumped once per
// declaration so js_block and loop_body can see that something was declared. Each declarator
// becomes an N_ID, with its initializer in a.
static JNode* js_vardecl(JCtx* c, int kind) {
  JNode* v = js_nd(c, N_VAR);
  v->flag = kind;
  c->pc_decl++;
  do {
    if (c->tk != T_ID) {
      js_perr(c, "name (destructuring is not supported)");
      return v;
    }
    JNode* d = js_nd(c, N_ID);
    d->s = name_tok(c);
    d->sn = c->tn;
    js_adv(c);
    if (js_eat(c, "=")) d->a = js_assign(c);
    js_lpush(c, v, d);
  } while (!c->perr && js_eat(c, ","));
  return v;
}

// Every scanner field that js_next and js_adv change, so a one-token lookahead can be undone
// exactly.
struct LexState {
  size_t p;
  int32_t tk;
  const char* ts;
  size_t tn;
  double tnum;
  int32_t nlb, regex_ok;
};
static LexState lex_save(JCtx* c) { return {c->p, c->tk, c->ts, c->tn, c->tnum, c->nlb, c->regex_ok}; }
static void lex_load(JCtx* c, const LexState& s) {
  c->p = s.p, c->tk = s.tk, c->ts = s.ts, c->tn = s.tn, c->tnum = s.tnum, c->nlb = s.nlb, c->regex_ok = s.regex_ok;
}

static JNode* fn_decl(JCtx* c) {
  JNode* f = js_nd(c, N_FN);
  // flag 1 marks a declaration, which js_hoist binds and js_block counts; pc_fn counts functions
  // for loop_body.
  f->flag = 1;
  c->pc_fn++;
  c->pc_decl++;
  f->s = name_tok(c);  // the token after `function` is the name, whatever it is
  f->sn = c->tn;
  js_adv(c);
  js_fn_rest(c, f);
  return f;
}

// One level of the parser's recursion: nothing after an error, and "nesting too deep" past
// JS_PARSE_DEPTH_MAX levels, so no script can exhaust the machine stack.
template <JNode* (*Inner)(JCtx*)>
static JNode* parse_level(JCtx* c) {
  if (c->perr) return &g_empty_node;
  if (c->pdepth >= JS_PARSE_DEPTH_MAX) {
    js_perr(c, "nesting too deep");
    return &g_empty_node;
  }
  // The depth is restored on return, so only nesting that is live at the moment counts against the
  // limit.
  c->pdepth++;
  JNode* x = Inner(c);
  c->pdepth--;
  return x;
}

// A for loop's body, with JH_LOOP_NOTURN in the loop's flag when its turns need no scope of
// their own: nothing in it declares a name, and no closure made in it can see a per-turn copy of
// the loop's `let` variables.
static JNode* loop_body(JCtx* c, JNode* loop, bool let_head) {
  // Snapshots are taken after the head is parsed, so the head's own `let` does not count as a
  // declaration in the body. In `for (let i = 0; i < n; i++) fs.push(() => i)` the arrow bumps
  // pc_fn, so the flag becomes 0.
  int fn0 = c->pc_fn, decl0 = c->pc_decl;
  JNode* body = js_stmt(c);
  bool decl = c->pc_decl != decl0;
  bool fn = c->pc_fn != fn0;
  loop->flag = (!decl && !(let_head && fn)) ? JH_LOOP_NOTURN : 0;
  return body;
}

// The parenthesised condition of if, while, do and switch.
static JNode* paren_expr(JCtx* c) {
  js_want(c, "(");
  JNode* x = js_expr(c);
  js_want(c, ")");
  return x;
}

static JNode* stmt_inner(JCtx* c) {
  if (c->perr) return &g_empty_node;
  if (js_is(c, "{")) return js_block(c);
  if (js_eat(c, ";")) return js_nd(c, N_EMPTY);
  if (c->tk == T_ID) {
    if (js_is(c, "var") || js_is(c, "let") || js_is(c, "const")) {
      // let and const both map to kind 1.
      int kind = js_is(c, "var") ? 0 : 1;
      js_adv(c);
      JNode* v = js_vardecl(c, kind);
      js_semi(c);
      return v;
    }
    if (js_is(c, "function")) {
      js_adv(c);
      return fn_decl(c);
    }
    // Looks one token ahead only if enough bytes remain after `async` for " function"; otherwise,
    // or if no `function` follows, the saved scanner state is restored.
    if (js_is(c, "async") && c->n - c->p >= 9) {
      LexState st = lex_save(c);
      js_adv(c);
      if (js_is(c, "function")) {
        js_adv(c);
        return fn_decl(c);
      }
      lex_load(c, st);
    }
    if (js_is(c, "if")) {
      js_adv(c);
      JNode* x = js_nd(c, N_IF);
      x->a = paren_expr(c);
      x->b = js_stmt(c);
      // An `else` attaches to the nearest `if`, because the inner js_stmt reaches it first.
      if (js_eat(c, "else")) x->c = js_stmt(c);
      return x;
    }
    if (js_is(c, "while")) {
      js_adv(c);
      JNode* x = js_nd(c, N_WHILE);
      x->a = paren_expr(c);
      x->b = js_stmt(c);
      return x;
    }
    if (js_is(c, "do")) {
      js_adv(c);
      JNode* x = js_nd(c, N_DO);
      x->b = js_stmt(c);
      js_want(c, "while");
      x->a = paren_expr(c);
      // The ';' after `do … while (…)` is optional.
      js_eat(c, ";");
      return x;
    }
    if (js_is(c, "for")) {
      js_adv(c);
      js_want(c, "(");
      JNode* init = nullptr;
      bool let_head = false;
      if (!js_is(c, ";")) {
        // While noin is set, `in` is not taken as a binary operator, which is what lets the head
        // read `for (x in o)`; it is cleared before the rest of the loop.
        c->noin = 1;
        if (js_is(c, "var") || js_is(c, "let") || js_is(c, "const")) {
          let_head = !js_is(c, "var");
          js_adv(c);
          init = js_vardecl(c, let_head ? 1 : 0);
        } else {
          init = js_expr(c);
        }
        c->noin = 0;
      }
      // `of` is not reserved, so it is matched as a name token.
      if (js_is(c, "in") || js_is(c, "of")) {
        JNode* x = js_nd(c, N_FORIN);
        // op is 1 for for-of and 0 for for-in; a holds the declaration or target expression, b the
        // object, c the body.
        x->op = js_is(c, "of") ? 1 : 0;
        js_adv(c);
        x->a = init;
        x->b = js_expr(c);
        js_want(c, ")");
        x->c = loop_body(c, x, let_head);
        return x;
      }
      JNode* x = js_nd(c, N_FOR);
      x->a = init;
      js_want(c, ";");
      if (!js_is(c, ";")) x->b = js_expr(c);
      js_want(c, ";");
      if (!js_is(c, ")")) x->c = js_expr(c);
      js_want(c, ")");
      x->d = loop_body(c, x, let_head);
      return x;
    }
    if (js_is(c, "return")) {
      js_adv(c);
      JNode* x = js_nd(c, N_RET);
      // A return value must start on the same line; `return` followed by a newline returns
      // nothing.
      if (!js_is(c, ";") && !js_is(c, "}") && c->tk != T_EOF && !c->nlb) x->a = js_expr(c);
      js_semi(c);
      return x;
    }
    if (js_is(c, "break") || js_is(c, "continue")) {
      JNode* x = js_nd(c, js_is(c, "break") ? N_BRK : N_CONT);
      js_adv(c);
      if (c->tk == T_ID && !c->nlb) js_adv(c);  // a label: loops ignore it
      js_semi(c);
      return x;
    }
    if (js_is(c, "throw")) {
      js_adv(c);
      JNode* x = js_nd(c, N_THROW);
      x->a = js_expr(c);
      js_semi(c);
      return x;
    }
    if (js_is(c, "try")) {
      js_adv(c);
      JNode* x = js_nd(c, N_TRY);
      x->a = js_block(c);
      if (js_eat(c, "catch")) {
        if (js_eat(c, "(")) {
          // Whatever token follows "(" is taken as the catch binding.
          x->s = name_tok(c);
          x->sn = c->tn;
          js_adv(c);
          js_want(c, ")");
        }
        x->b = js_block(c);
      }
      if (js_eat(c, "finally")) x->c = js_block(c);
      return x;
    }
    if (js_is(c, "switch")) {
      js_adv(c);
      JNode* x = js_nd(c, N_SWITCH);
      x->a = paren_expr(c);
      js_want(c, "{");
      while (!c->perr && !js_is(c, "}") && c->tk != T_EOF) {
        // Each clause is an N_BLOCK holding its statements, with the test in a; `default` sets
        // flag 1 instead.
        JNode* k = js_nd(c, N_BLOCK);
        if (js_eat(c, "default")) {
          k->flag = 1;
        } else if (js_eat(c, "case")) {
          k->a = js_expr(c);
        } else {
          js_perr(c, "case");
          break;
        }
        js_want(c, ":");
        while (!c->perr && !js_is(c, "case") && !js_is(c, "default") && !js_is(c, "}") && c->tk != T_EOF)
          js_lpush(c, k, js_stmt(c));
        js_lpush(c, x, k);
      }
      js_want(c, "}");
      return x;
    }
    if (js_is(c, "class") || js_is(c, "import") || js_is(c, "export")) {
      js_perr(c, "classes and modules are not supported");
      return &g_empty_node;
    }
    // c->p sits just past the name token, so this sees a label only when ':' directly follows the
    // name with no space between; the two js_adv calls consume the name and the ':'.
    if (c->p < c->n && c->src[c->p] == ':') {  // a label, read and ignored
      js_adv(c);
      js_adv(c);
      return js_stmt(c);
    }
  }
  // Anything else is an expression statement.
  JNode* x = js_nd(c, N_EXPR);
  x->a = js_expr(c);
  js_semi(c);
  return x;
}

JNode* js_stmt(JCtx* c) { return parse_level<stmt_inner>(c); }

static JNode* js_block(JCtx* c) {
  JNode* x = js_nd(c, N_BLOCK);
  if (!js_want(c, "{")) return x;
  // pc_decl counts declarations in nested functions too, so any of them anywhere inside clears the
  // JH_BLOCK_NODECL hint.
  int decl0 = c->pc_decl;
  while (!c->perr && !js_is(c, "}") && c->tk != T_EOF) js_lpush(c, x, js_stmt(c));
  js_want(c, "}");
  if (c->pc_decl == decl0) {
    x->op = JH_BLOCK_NODECL;
    return x;
  }
  // Room for the names the block's own statements declare, so its scope comes in one piece.
  int32_t names = 0;
  for (int32_t i = 0; i < x->nl; i++) {
    JNode* y = x->l[i];
    // A top-level `var` is hoisted into the global scope and never lands in a block's.
    if (y->k == N_VAR && (y->flag == 1 || c->pfn > 0)) names += y->nl;
    else if (y->k == N_FN && (y->flag & 1)) names++;
  }
  // The count is capped at 64 and shifted left by one: a block holding `let a, b;` and `function
  // f(){}` gets names 3 and op 6.
  x->op = (names < 64 ? names : 64) << 1;
  return x;
}

// ---- Expressions -------------------------------------------------------------------------------

JNode* js_expr(JCtx* c) {
  JNode* x = js_assign(c);
  // A lone expression is returned as is; an N_SEQ node is built only when a comma follows.
  if (!js_is(c, ",") || c->perr) return x;
  JNode* q = js_nd(c, N_SEQ);
  js_lpush(c, q, x);
  while (!c->perr && js_eat(c, ",")) js_lpush(c, q, js_assign(c));
  return q;
}

struct BinOp {
  const char* t;
  int prec;
  int code;
};
static const BinOp kBin[] = {
    {"??", 1, 'q'},  {"||", 2, 'o'},  {"&&", 3, 'a'},  {"|", 4, '|'},   {"^", 5, '^'},
    {"&", 6, '&'},   {"===", 7, 'E'}, {"!==", 7, 'N'}, {"==", 7, 'e'},  {"!=", 7, 'n'},
    {"<=", 8, 'l'},  {">=", 8, 'g'},  {"<", 8, '<'},   {">", 8, '>'},   {"instanceof", 8, 'i'},
    {"in", 8, 'I'},  {">>>", 9, 'U'}, {"<<", 9, 'L'},  {">>", 9, 'R'},  {"+", 10, '+'},
    {"-", 10, '-'},  {"*", 11, '*'},  {"/", 11, '/'},  {"%", 11, '%'},  {"**", 12, 'P'}};

static const BinOp* bin_at(JCtx* c) {
  if (c->tk != T_P && c->tk != T_ID) return nullptr;
  for (const BinOp& b : kBin)
    if (tok_is(c, b.t, std::strlen(b.t))) return &b;
  return nullptr;
}

static JNode* js_unary(JCtx* c);

// Precedence climbing: a right operand is parsed at prec + 1, which makes operators
// left-associative; `a - b - c` gives x = a, then the right side js_bin(11) stops at the second
// '-', building (a-b), and the loop then adds (a-b)-c. `**` recurses at its own level, so 2**3**2
// groups as 2**(3**2).
static JNode* js_bin(JCtx* c, int minp) {
  JNode* x = js_unary(c);
  for (;;) {
    if (c->perr) return x;
    const BinOp* b = bin_at(c);
    // `in` is refused while noin is set, which is how a for head's `in` survives.
    if (!b || b->prec < minp || (b->code == 'I' && c->noin)) return x;
    js_adv(c);
    JNode* y = js_bin(c, b->code == 'P' ? b->prec : b->prec + 1);
    JNode* z = js_nd(c, (b->code == 'q' || b->code == 'o' || b->code == 'a') ? N_LOG : N_BIN);
    z->op = b->code;
    z->a = x;
    z->b = y;
    x = z;
  }
}

struct AsgOp {
  const char* t;
  int code;
};
// The code is the binary operation applied before storing, with '=' meaning a plain store.
static const AsgOp kAsg[] = {{"=", '='},   {"+=", '+'},  {"-=", '-'},  {"*=", '*'},   {"/=", '/'},   {"%=", '%'},
                             {"&&=", 'a'}, {"||=", 'o'}, {"?\?=", 'q'}, {"|=", '|'},   {"&=", '&'},   {"^=", '^'},
                             {"<<=", 'L'}, {">>=", 'R'}, {">>>=", 'U'}, {"**=", 'P'}};

static JNode* assign_inner(JCtx* c) {
  JNode* x = js_bin(c, 1);
  if (c->perr) return x;
  if (js_is(c, "?")) {
    js_adv(c);
    JNode* q = js_nd(c, N_COND);
    q->a = x;
    int noin = c->noin;
    // `in` is allowed between '?' and ':' even inside a for head, so noin is lifted for the middle
    // branch only; the else branch is parsed with it restored.
    c->noin = 0;
    q->b = js_assign(c);
    c->noin = noin;
    js_want(c, ":");
    q->c = js_assign(c);
    return q;
  }
  if (c->tk != T_P) return x;
  for (const AsgOp& a : kAsg) {
    if (!tok_is(c, a.t, std::strlen(a.t))) continue;
    // Only names, `.` members and `[]` indexes can be targets; the right side recurses through
    // js_assign, so `a = b = c` groups to the right.
    if (x->k != N_ID && x->k != N_MEM && x->k != N_IDX) {
      js_perr(c, "assignment target (destructuring is not supported)");
      return x;
    }
    js_adv(c);
    JNode* z = js_nd(c, N_ASG);
    z->op = a.code;
    z->a = x;
    z->b = js_assign(c);
    return z;
  }
  return x;
}

static JNode* js_assign(JCtx* c) { return parse_level<assign_inner>(c); }

static JNode* js_postfix(JCtx* c);

static JNode* unary_inner(JCtx* c) {
  static const struct { const char* t; int code; } kUn[] = {{"!", '!'},      {"-", '-'},    {"+", '+'},
                                                            {"~", '~'},      {"typeof", 't'}, {"void", 'v'},
                                                            {"delete", 'd'}, {"await", 'a'}};
  JNode* x = nullptr;
  if (c->tk == T_P || c->tk == T_ID) {
    for (auto& u : kUn) {
      if (!tok_is(c, u.t, std::strlen(u.t))) continue;
      js_adv(c);
      x = js_nd(c, N_UN);
      x->op = u.code;
      // The operand recurses through js_unary, so `- - x` and `typeof !x` nest; `await` is parsed
      // as one more prefix operator.
      x->a = js_unary(c);
      break;
    }
    if (!x && (js_is(c, "++") || js_is(c, "--"))) {
      // op keeps '+' or '-', and flag 1 marks the prefix form.
      int op = c->ts[0];
      js_adv(c);
      x = js_nd(c, N_UPD);
      x->op = op;
      x->flag = 1;
      x->a = js_unary(c);
    }
  }
  if (!x) x = js_postfix(c);
  return x;
}

static JNode* js_unary(JCtx* c) { return parse_level<unary_inner>(c); }

static void js_args(JCtx* c, JNode* call) {
  js_want(c, "(");
  while (!c->perr && !js_is(c, ")") && c->tk != T_EOF) {
    if (js_eat(c, "...")) {
      JNode* s = js_nd(c, N_SPREAD);
      s->a = js_assign(c);
      js_lpush(c, call, s);
      // call->op is set once any argument is a spread; a trailing comma is accepted because the
      // loop checks for ')' after each ','.
      call->op = 1;  // a spread among the arguments
    } else {
      js_lpush(c, call, js_assign(c));
    }
    if (!js_eat(c, ",")) break;
  }
  js_want(c, ")");
}

static JNode* js_primary(JCtx* c);

static JNode* member(JCtx* c, JNode* obj, int optional) {
  JNode* m = js_nd(c, N_MEM);
  m->a = obj;
  // Any token after '.' becomes the property name, keywords included, so `x.default` parses.
  m->s = name_tok(c);
  m->sn = c->tn;
  m->flag = optional;
  js_adv(c);
  return m;
}

static JNode* js_postfix(JCtx* c) {
  JNode* x;
  // `new` takes a primary plus dotted members only, so in `new a.b(x).c` the constructor is a.b, x
  // is its argument, and `.c` applies to the result in the loop below. With no parentheses the
  // call has no arguments.
  if (js_is(c, "new")) {
    js_adv(c);
    if (js_is(c, ".")) {  // new.target
      // Skips the '.' and `target`, yielding an empty node.
      js_adv(c);
      js_adv(c);
      x = js_nd(c, N_EMPTY);
    } else {
      x = js_nd(c, N_NEW);
      JNode* ctor = js_primary(c);
      while (!c->perr && js_is(c, ".")) {
        js_adv(c);
        ctor = member(c, ctor, 0);
      }
      x->a = ctor;
      if (js_is(c, "(")) js_args(c, x);
    }
  } else {
    x = js_primary(c);
  }
  while (!c->perr) {
    if (c->tk == T_TPL) {
      // A tagged template becomes a call whose single argument is the raw N_TPL. Like a bare
      // template, it bumps pc_fn and pc_args, so enclosing loops and functions are hinted as
      // though it held a closure and a use of `arguments`.
      JNode* call = js_nd(c, N_CALL);
      call->a = x;
      JNode* t = js_nd(c, N_TPL);
      t->s = c->ts;
      t->sn = c->tn;
      c->pc_fn++;
      c->pc_args++;
      js_adv(c);
      js_lpush(c, call, t);
      x = call;
    } else if (c->tk != T_P) {
      break;
    } else if (js_is(c, ".")) {
      js_adv(c);
      x = member(c, x, 0);
    } else if (js_is(c, "?.")) {
      js_adv(c);
      if (js_is(c, "(")) {
        JNode* call = js_nd(c, N_CALL);
        call->a = x;
        // flag 1 on a call, index or member marks the optional `?.` form.
        call->flag = 1;
        js_args(c, call);
        x = call;
      } else if (js_is(c, "[")) {
        js_adv(c);
        JNode* ix = js_nd(c, N_IDX);
        ix->a = x;
        ix->flag = 1;
        ix->b = js_expr(c);
        js_want(c, "]");
        x = ix;
      } else if (c->tk == T_ID) {
        x = member(c, x, 1);
      } else {
        js_perr(c, "expression");
      }
    } else if (js_is(c, "[")) {
      js_adv(c);
      JNode* ix = js_nd(c, N_IDX);
      ix->a = x;
      ix->b = js_expr(c);
      js_want(c, "]");
      x = ix;
    } else if (js_is(c, "(")) {
      JNode* call = js_nd(c, N_CALL);
      call->a = x;
      js_args(c, call);
      x = call;
    } else if ((js_is(c, "++") || js_is(c, "--")) && !c->nlb) {
      JNode* u = js_nd(c, N_UPD);
      u->op = c->ts[0];
      u->a = x;
      js_adv(c);
      x = u;
    } else {
      break;
    }
  }
  return x;
}

// From the byte after "(": does the matching ")" come before "=>"?
static bool arrow_ahead(JCtx* c) {
  const char* s = c->src;
  size_t n = c->n, p = c->p;
  int depth = 1;
  while (p < n) {
    char ch = s[p];
    if (ch == '"' || ch == '\'' || ch == '`') {
      p++;
      while (p < n && s[p] != ch) p += s[p] == '\\' ? 2 : 1;
      // Steps past the closing quote; if the string was unclosed this passes n, which ends the
      // outer loop.
      p++;
      continue;
    }
    if (ch == '(') depth++;
    else if (ch == ')' && --depth == 0) {
      p++;
      while (p < n && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) p++;
      return n - p >= 2 && s[p] == '=' && s[p + 1] == '>';
    }
    p++;
  }
  return false;
}

static void arrow_body(JCtx* c, JNode* f) {
  // flag gains 2 to mark an arrow, while declarations carry bit 1.
  f->flag += 2;
  if (js_is(c, "{")) {
    // pfn > 0 tells js_block it is inside a function, so a `var` there counts toward the block's
    // names.
    c->pfn++;
    f->b = js_block(c);
    c->pfn--;
    return;
  }
  // An expression body is wrapped as a block holding a single return of that expression.
  JNode* b = js_nd(c, N_BLOCK);
  JNode* r = js_nd(c, N_RET);
  r->a = js_assign(c);
  js_lpush(c, b, r);
  b->op = JH_BLOCK_NODECL;  // a single return declares nothing
  f->b = b;
}

static void params(JCtx* c, JNode* f) {
  while (!c->perr && !js_is(c, ")") && c->tk != T_EOF) {
    // A rest parameter gets flag 1 and a default value goes in a; any other parameter form is an
    // error.
    int rest = js_eat(c, "...") ? 1 : 0;
    if (c->tk != T_ID) {
      js_perr(c, "parameter (destructuring is not supported)");
      return;
    }
    JNode* p = js_nd(c, N_ID);
    p->s = name_tok(c);
    p->sn = c->tn;
    p->flag = rest;
    js_adv(c);
    if (js_eat(c, "=")) p->a = js_assign(c);
    js_lpush(c, f, p);
    if (!js_eat(c, ",")) break;
  }
}

// Marks what a function's body never uses, so a call can leave it out.
static void fn_hints(JCtx* c, JNode* f, int args0, int this0) {
  (void)this0;
  // pc_args grows with every `this`, `arguments` and template literal, nested functions included,
  // so an unchanged count means none appear anywhere inside this function, and both hints are set;
  // this0 is unused.
  if (c->pc_args == args0) f->op |= JH_FN_NOARGS | JH_FN_NOTHIS;
}

static void js_fn_rest(JCtx* c, JNode* f) {
  // args0 is taken before the parameters, so a default value that uses `this` or `arguments` also
  // keeps the hints off.
  int args0 = c->pc_args;
  js_want(c, "(");
  params(c, f);
  js_want(c, ")");
  c->pfn++;
  f->b = js_block(c);
  c->pfn--;
  fn_hints(c, f, args0, 0);
}

// Makes only the node and bumps the function count; callers parse the parameters and body.
static JNode* arrow_fn(JCtx* c) {
  JNode* f = js_nd(c, N_FN);
  c->pc_fn++;
  return f;
}

static JNode* js_primary(JCtx* c) {
  if (c->perr) return &g_empty_node;
  JNode* x;
  switch (c->tk) {
    case T_NUM:
      x = js_nd(c, N_NUM);
      x->num = c->tnum;
      js_adv(c);
      return x;
    case T_STR:
      x = js_nd(c, N_STR);
      x->s = c->ts;
      x->sn = c->tn;
      // flag 1 marks a quoted string, whose bytes still hold raw escapes.
      x->flag = 1;
      js_adv(c);
      return x;
    case T_TPL:
      x = js_nd(c, N_TPL);
      x->s = c->ts;
      x->sn = c->tn;
      // Templates bump pc_fn and pc_args, which clears the loop and function hints around them.
      c->pc_fn++;
      c->pc_args++;
      js_adv(c);
      return x;
    case T_REGEX:
      x = js_nd(c, N_REGEX);
      x->s = c->ts;
      x->sn = c->tn;
      js_adv(c);
      return x;
    case T_ID: {
      if (js_is(c, "function")) {
        js_adv(c);
        x = js_nd(c, N_FN);
        c->pc_fn++;
        // A function expression's name is optional.
        if (c->tk == T_ID) {
          x->s = name_tok(c);
          x->sn = c->tn;
          js_adv(c);
        }
        js_fn_rest(c, x);
        return x;
      }
      if (js_is(c, "async")) {
        // `async` before `function`, a name or an arrow's "(" is dropped; before any other "(" it
        // is a plain name being called, like everywhere else.
        LexState st = lex_save(c);
        js_adv(c);
        // Dropped before a name (`async x => …`, `async function`) or before a "(" that opens an
        // arrow; the recursion then parses what follows.
        bool drop = c->tk == T_ID || (js_is(c, "(") && arrow_ahead(c));
        if (drop) return js_primary(c);
        lex_load(c, st);
      }
      if (js_is(c, "this")) {
        // `this` counts toward pc_args, which clears the JH_FN_NOTHIS hint.
        c->pc_args++;
        js_adv(c);
        return js_nd(c, N_THIS);
      }
      if (js_is(c, "true") || js_is(c, "false")) {
        x = js_nd(c, N_NUM);
        // Booleans are N_NUM with flag 1 and num 1 or 0; null gets flag 2 and undefined flag 3,
        // with no num set.
        x->flag = 1;
        x->num = js_is(c, "true") ? 1 : 0;
        js_adv(c);
        return x;
      }
      if (js_is(c, "null") || js_is(c, "undefined")) {
        x = js_nd(c, N_NUM);
        x->flag = js_is(c, "null") ? 2 : 3;
        js_adv(c);
        return x;
      }
      if (js_is(c, "class")) {
        js_perr(c, "classes are not supported");
        return &g_empty_node;
      }
      x = js_nd(c, N_ID);
      x->s = name_tok(c);
      x->sn = c->tn;
      // `arguments` is an ordinary name, but it bumps pc_args so fn_hints keeps the arguments
      // object.
      if (js_is(c, "arguments")) c->pc_args++;
      js_adv(c);
      // A name followed by "=>" is a one-parameter arrow, and the N_ID already built becomes that
      // parameter.
      if (js_is(c, "=>")) {
        js_adv(c);
        JNode* f = arrow_fn(c);
        int args0 = c->pc_args;
        js_lpush(c, f, x);
        arrow_body(c, f);
        fn_hints(c, f, args0, 0);
        return f;
      }
      return x;
    }
    case T_P:
      if (js_is(c, "(")) {
        // arrow_ahead decides between an arrow and a grouped expression before anything is
        // consumed, so no backtracking is needed.
        if (arrow_ahead(c)) {
          js_adv(c);
          JNode* f = arrow_fn(c);
          int args0 = c->pc_args;
          params(c, f);
          js_want(c, ")");
          js_want(c, "=>");
          arrow_body(c, f);
          fn_hints(c, f, args0, 0);
          return f;
        }
        js_adv(c);
        x = js_expr(c);
        js_want(c, ")");
        return x;
      }
      if (js_is(c, "[")) {
        js_adv(c);
        x = js_nd(c, N_ARR);
        while (!c->perr && !js_is(c, "]") && c->tk != T_EOF) {
          // A ',' with no element before it is a hole: `[1,,2]` yields 1, an N_EMPTY, then 2,
          // while a trailing comma in `[1,]` adds nothing.
          if (js_is(c, ",")) {
            js_lpush(c, x, js_nd(c, N_EMPTY));
            js_adv(c);
            continue;
          }
          if (js_eat(c, "...")) {
            JNode* s = js_nd(c, N_SPREAD);
            s->a = js_assign(c);
            js_lpush(c, x, s);
          } else {
            js_lpush(c, x, js_assign(c));
          }
          if (!js_eat(c, ",")) break;
        }
        js_want(c, "]");
        return x;
      }
      if (js_is(c, "{")) {
        js_adv(c);
        x = js_nd(c, N_OBJ);
        while (!c->perr && !js_is(c, "}") && c->tk != T_EOF) {
          // Each property is an N_EXPR: a spread has flag 2 with its value in a; a computed key
          // goes in c; a literal key goes in s/sn, with flag 1 for string keys; the value goes in
          // a.
          JNode* pr = js_nd(c, N_EXPR);
          if (js_eat(c, "...")) {
            pr->flag = 2;
            pr->a = js_assign(c);
          } else {
            if (js_eat(c, "[")) {
              pr->c = js_assign(c);
              js_want(c, "]");
            } else if (c->tk == T_STR || c->tk == T_ID || c->tk == T_NUM) {
              pr->flag = c->tk == T_STR ? 1 : 0;
              // Name keys are interned so they match by pointer, while string and number keys keep
              // their raw spelling.
              pr->s = c->tk == T_ID ? name_tok(c) : c->ts;
              pr->sn = c->tn;
              js_adv(c);
            } else {
              js_perr(c, "property");
              return x;
            }
            // `k(...) {…}` is method shorthand, whose value is a function.
            if (js_is(c, "(")) {
              JNode* f = js_nd(c, N_FN);
              c->pc_fn++;
              js_fn_rest(c, f);
              pr->a = f;
            } else if (js_eat(c, ":")) {
              pr->a = js_assign(c);
            } else {
              // `{a}` shorthand uses the key as a name for the value.
              JNode* id = js_nd(c, N_ID);
              id->s = pr->s ? pr->s : "";  // a computed key names nothing
              id->sn = pr->sn;
              pr->a = id;
            }
          }
          js_lpush(c, x, pr);
          if (!js_eat(c, ",")) break;
        }
        js_want(c, "}");
        return x;
      }
      break;
    default: break;
  }
  js_perr(c, "expression");
  return &g_empty_node;
}

// ---- Whole scripts --------------------------------------------------------------------------

void js_parse_start(JCtx* c, const char* src, size_t n) {
  // The pc_* counters are not reset, since callers only compare them before and after a stretch of
  // parsing.
  c->src = src;
  c->n = n;
  c->p = 0;
  c->perr = 0;
  c->err[0] = 0;
  c->regex_ok = 1;
  c->noin = 0;
  c->pdepth = 0;
  c->pfn = 0;
  // Loads the first token, so the parser always starts with one token of lookahead.
  js_next(c);
}

JNode* js_parse_script(JCtx* c, const char* src, size_t n) {
  js_parse_start(c, src, n);
  // The top-level block is built here rather than through js_block, so its op is not set by this
  // code. On an error the partial tree is returned, and callers must check c->perr.
  JNode* prog = js_nd(c, N_BLOCK);
  while (c->tk != T_EOF && !c->perr) js_lpush(c, prog, js_stmt(c));
  return prog;
}

// ---- Hoisting -----------------------------------------------------------------------------------

static void hoist_fn(JCtx* c, JNode* x, JEnv* e) {
  // The function object captures e as its scope and is bound under its declared name.
  JObj* f = js_obj(c, JC_FN, c->fnproto);
  f->fn = x;
  f->env = e;
  js_env_def(c, e, x->s, x->sn, jv_o(f));
}

// Walks statements only, not expressions or function bodies, so it finds every top-level `var` and
// function declaration, including those nested in blocks, loops, if, switch and try. Children are
// pushed in reverse so they are visited in source order.
void js_hoist(JCtx* c, JNode* x, JEnv* e) {
  // An explicit stack keeps deep statement nesting off the machine stack.
  std::vector<JNode*> stack;
  auto push = [&](JNode* y) {
    if (y) stack.push_back(y);
  };
  push(x);
  while (!stack.empty()) {
    JNode* y = stack.back();
    stack.pop_back();
    switch (y->k) {
      case N_VAR:
        // Only `var` (flag 0) hoists; let and const are left for their block.
        if (y->flag == 0)
          for (int32_t i = 0; i < y->nl; i++) {
            JNode* d = y->l[i];
            bool held = false;
            // A linear scan of e, so a repeated `var`, or a name e already holds, keeps its
            // present value instead of being reset to undefined.
            for (int32_t j = 0; j < e->n; j++)
              if (e->v[j].kn == d->sn && std::memcmp(e->v[j].k, d->s, d->sn) == 0) held = true;
            if (!held) js_env_def(c, e, d->s, d->sn, jv_u());
          }
        break;
      case N_FN:
        if (y->flag & 1) hoist_fn(c, y, e);
        break;
      case N_BLOCK:
      case N_SWITCH:
        for (int32_t i = y->nl - 1; i >= 0; i--) push(y->l[i]);
        break;
      case N_IF: push(y->c); push(y->b); break;
      case N_FOR: push(y->d); push(y->a); break;
      case N_FORIN: push(y->c); push(y->a); break;
      case N_WHILE:
      case N_DO: push(y->b); break;
      case N_TRY: push(y->c); push(y->b); push(y->a); break;
      default: break;
    }
  }
}

// ---- Literal escapes ------------------------------------------------------------------------------

JVal js_unescape(JCtx* c, const char* s, size_t n) {
  // Inputs longer than 2^28 bytes give an empty string, which keeps the allocation below bounded.
  if (n > 268435456) return jv_s("", 0);
  if (!std::memchr(s, '\\', n)) return jv_s(s, n);  // nothing to decode: the source bytes serve
  // The output buffer gets three bytes per input byte plus a terminating NUL.
  char* out = static_cast<char*>(js_alloc(&c->A, n * 3 + 1));
  if (!out) return jv_s("", 0);
  size_t k = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char ch = (unsigned char)s[i];
    // A lone backslash at the last byte is copied as is.
    if (ch != '\\' || i + 1 >= n) {
      out[k++] = char(ch);
      continue;
    }
    unsigned char e = (unsigned char)s[++i];
    uint32_t v;
    switch (e) {
      case 'n': out[k++] = '\n'; continue;
      case 't': out[k++] = '\t'; continue;
      case 'r': out[k++] = '\r'; continue;
      case 'b': out[k++] = '\b'; continue;
      case 'f': out[k++] = '\f'; continue;
      case 'v': out[k++] = '\v'; continue;
      // \0 writes a NUL byte; the length is tracked in k, so it stays part of the string.
      case '0': out[k++] = 0; continue;
      // Backslash-newline is a line continuation and produces nothing.
      case '\n': continue;
      case 'x':
      case 'u':
        v = 0;
        if (e == 'u' && i + 1 < n && s[i + 1] == '{') {
          i += 2;
          while (i < n && s[i] != '}') {
            unsigned char d = (unsigned char)s[i++];
            // For letters, d | 0x20 gives lower case and subtracting 87 maps 'a' to 10.
            v = v * 16 + (d >= '0' && d <= '9' ? uint32_t(d - '0') : uint32_t(d | 0x20) - 87u);
          }
          // i rests on the "}" (or the end), which the loop's step consumes
        } else {
          int want = e == 'x' ? 2 : 4;
          for (int j = 0; j < want && i + 1 < n; j++) {
            int h = js_hexv((unsigned char)s[++i]);
            v = v * 16 + uint32_t(h < 0 ? 0 : h);  // a byte that is not a digit counts as 0
          }
        }
        js_put_utf8(out, k, v);
        continue;
      default: out[k++] = char(e); continue;
    }
  }
  // The result is NUL-terminated, but its length is passed explicitly as k.
  out[k] = 0;
  return jv_s(out, k);
}
