// The page-script engine: values, objects, the run arena, the parser and the evaluator.
// Everything one run makes comes from its arena (JsArena) and is released whole at the end;
// there is no collector. Errors are script exceptions recorded in the run state (JCtx::ctl).
#pragma once
#include <cstddef>
#include <cstdint>

struct JObj;
struct JNode;
struct JEnv;
struct JCtx;
struct JDom;
struct JIndex;

// Value kinds; the order matters ("undefined or null" is a kind below JB).
enum { JU = 0, JNULL = 1, JB = 2, JN = 3, JS_ = 4, JO = 5 };

struct JVal {
  int32_t t;
  union {
    double n;
    int32_t b;
    struct { const char* p; size_t n; } s;
    JObj* o;
  } u;
};

struct JProp {
  const char* k;
  size_t kn;  // 0 marks a slot emptied by `delete`
  JVal v;
};

typedef JVal (*JNative)(JCtx* c, JVal self, JVal* args, int32_t argc, JObj* fn);

// Object classes.
enum { JC_OBJ = 0, JC_ARR = 1, JC_FN = 2, JC_NODE = 3, JC_CLASSLIST = 4, JC_STYLE = 5, JC_DOC = 6 };

struct JObj {
  int32_t cls;
  int32_t ndead;  // slots of pr emptied by `delete` and not yet swept out
  JProp* pr;
  int32_t np, cp;
  JIndex* ix;  // hashed index of pr once it holds JS_INDEX_MIN names; none before (or when the
               // arena could not hold one: then pr is searched slot by slot)
  JVal* arr;
  int32_t na, ca;
  JObj* proto;
  JNode* fn;
  JEnv* env;
  JNative native;
  JVal bound;
  int32_t hasbound;
  JDom* dom;
};

struct JEnv {
  JProp* v;
  int32_t n, c;
  JEnv* up;
  JIndex* ix;  // hashed index of v, as JObj::ix
};

struct JsBlk {
  JsBlk* next;
  size_t used, cap;
  size_t carved;  // 1: the block lies in one of the arena's chunks (also keeps the data that
                  // follows the header 16-byte aligned)
};

// Texts built by concatenation live apart from everything else, so a text that is being grown
// usually ends where its block's used room ends and is extended in place instead of copied:
// short ones (below JS_SHORT_TEXT) go to the general blocks; medium ones share one string block,
// whose newest text can grow; each long one (JS_LONG_TEXT and more) gets a block of its own with
// as much room again, and the latest JS_LONG_OPEN of those blocks stay open for growth.
constexpr int32_t JS_LONG_OPEN = 8;

struct JsArena {
  JsBlk* head;   // general blocks, newest first
  size_t total;  // capacity of every block, of both chains
  JsBlk* shead;  // string blocks, newest first
  JsBlk* scur;   // the shared block of medium texts
  char* stip;    // end of the newest text in scur (where its NUL lies), or none
  JsBlk* longs[JS_LONG_OPEN];
  int32_t nlong;
  size_t limit;  // block capacity allowed; 0 means JS_ARENA_MAX (tests set less)
  void* chunks;  // the chunks small blocks are carved from, newest first
  char* chunk_at;
  size_t chunk_left;
};

constexpr size_t JS_ARENA_MAX = 536870912;  // bytes of block capacity one run may hold
constexpr size_t JS_BLOCK_MIN = 65536;
constexpr size_t JS_SHORT_TEXT = 256;
constexpr size_t JS_LONG_TEXT = 4096;
constexpr int32_t JS_STEP_MAX = 50000000;     // evaluation steps of one run
constexpr int32_t JS_CALL_DEPTH_MAX = 120;    // script-function calls in progress
constexpr int32_t JS_NATIVE_DEPTH_MAX = 256;  // native calls in progress (apply calling apply ...)
constexpr int32_t JS_PARSE_DEPTH_MAX = 1000;  // nested parser levels before "nesting too deep"
constexpr int32_t JS_EVAL_DEPTH_MAX = 3000;   // nested evaluations before "nesting too deep"
constexpr int32_t JS_CONV_DEPTH_MAX = 64;     // nested arrays a conversion follows
constexpr int32_t JS_FORIN_MAX = 65536;       // keys one for-in/for-of loop collects
constexpr int32_t JS_INDEX_MIN = 24;          // names a property list or scope holds before it is
                                              // hashed (below that a scan is as quick, and most
                                              // calls' scopes can still give their room back)
constexpr int32_t JS_NAMES_MAX = 4096;        // slots of the parser's name table
constexpr int32_t JS_LATER_MAX = 64;
constexpr int32_t JS_LINES_MAX = 60;
constexpr size_t JS_LINE_MAX = 200;

// Tokens.
enum { T_EOF = 0, T_NUM = 1, T_STR = 2, T_ID = 3, T_TPL = 4, T_REGEX = 5, T_P = 6 };

// Syntax node kinds.
enum {
  N_NUM = 1, N_STR, N_TPL, N_ID, N_THIS, N_ARR, N_OBJ, N_FN, N_CALL, N_NEW, N_MEM, N_IDX, N_UN,
  N_BIN, N_LOG, N_ASG, N_UPD, N_COND, N_SEQ, N_VAR, N_BLOCK, N_IF, N_FOR, N_FORIN, N_WHILE, N_DO,
  N_RET, N_BRK, N_CONT, N_THROW, N_TRY, N_EXPR, N_EMPTY, N_SWITCH, N_SPREAD, N_REGEX
};

// Hints the parser leaves on nodes so the evaluator can skip scopes nobody can observe.
enum {
  JH_BLOCK_NODECL = 1,   // N_BLOCK `op`: nothing inside declares a name, so no block scope;
                         // the bits above it count the names its own statements declare
  JH_LOOP_NOTURN = 1,    // N_FOR / N_FORIN `flag`: no closure or declaration can see a turn scope
  JH_FN_NOARGS = 1,      // N_FN `op`: the body never names `arguments`
  JH_FN_NOTHIS = 2,      // N_FN `op`: the body never reads `this`
};

struct JNode {
  int32_t k, op;
  JNode *a, *b, *c, *d;
  JNode** l;
  int32_t nl;
  double num;
  const char* s;
  size_t sn;
  int32_t flag;
};

struct JCtx {
  JsArena A;
  int32_t steps;
  int32_t ctl;  // 0 none, 1 return, 2 break, 3 continue, 4 throw
  JVal ret;
  JVal thrown;
  int32_t depth;   // script-function calls in progress
  int32_t edepth;  // nested evaluations in progress
  int32_t nfns;    // function objects made so far (any of them may close over a scope)
  int32_t ndepth;  // native calls in progress
  // The last strings whose characters were counted, so a loop over long texts' lengths does
  // not count them at every turn.
  struct { const char* p; size_t n, chars; } lenc[4];
  int32_t nlenc;

  // Lexer and parser.
  const char* src;
  size_t n;
  size_t p;
  int32_t tk;
  const char* ts;
  size_t tn;
  double tnum;
  int32_t nlb;
  int32_t perr;
  char err[160];
  int32_t regex_ok;
  int32_t noin;
  int32_t pdepth;
  int32_t pc_fn;    // functions and templates made so far (templates may make functions later)
  int32_t pc_decl;  // declarations made so far
  int32_t pc_args;  // mentions of `arguments`, `this` and templates so far
  int32_t pfn;      // function bodies being read (0: top-level code, whose `var`s are hoisted)
  struct JName { const char* p; size_t n; }* names;  // one spelling of each name met, so equal
  int32_t nnames;                                    // names compare as equal pointers

  // Run level.
  JObj* global;
  JObj *objproto, *fnproto, *arrproto, *strproto;
  JObj* docobj;
  JDom* root;
  JEnv* genv;  // the global scope shared by every script of the run
  JVal later[JS_LATER_MAX];
  int32_t nlater;
  char* log;
  size_t logn, logc;
  int32_t lines;
  int32_t changed;
  JDom* cur_script;
  JObj* elmethods;  // the element methods' function objects, made once a run and shared

  // Document hooks for objects of class 3 and above; none until a document is installed.
  JVal (*dom_get)(JCtx* c, JObj* o, const char* k, size_t kn, int* found);
  int (*dom_set)(JCtx* c, JObj* o, const char* k, size_t kn, JVal v);
  JVal (*dom_str)(JCtx* c, JObj* o);  // string form of a class 3 object
};

extern JObj g_js_sink;

// Values.
inline JVal jv_u() { JVal v{}; v.t = JU; return v; }
inline JVal jv_null() { JVal v{}; v.t = JNULL; return v; }
inline JVal jv_b(int b) { JVal v{}; v.t = JB; v.u.b = b != 0; return v; }
inline JVal jv_n(double d) { JVal v{}; v.t = JN; v.u.n = d; return v; }
inline JVal jv_s(const char* p, size_t n) { JVal v{}; v.t = JS_; v.u.s.p = p; v.u.s.n = n; return v; }
inline JVal jv_o(JObj* o) { if (!o) return jv_null(); JVal v{}; v.t = JO; v.u.o = o; return v; }
JVal jv_cs(JCtx* c, const char* text);
inline bool jv_is_arr(JVal v) { return v.t == JO && v.u.o->cls == JC_ARR; }
inline bool jv_is_fn(JVal v) { return v.t == JO && v.u.o->cls == JC_FN; }
// A native's argument i, undefined past the n given.
inline JVal jv_arg(JVal* a, int32_t n, int32_t i) { return i < n ? a[i] : jv_u(); }

// Arena and strings.
void* js_alloc(JsArena* a, size_t n);
void* js_alloc_raw(JsArena* a, size_t n);  // the same without zeroing, for records filled at once
// Marks room given back to the arena as not to be touched until it is handed out again (checked
// in sanitizer builds; nothing otherwise).
void js_arena_poison(void* p, size_t n);
void js_arena_free(JsArena* a);
char* js_strdup(JCtx* c, const char* p, size_t n);
JVal js_cat(JCtx* c, const char* a, size_t an, const char* b, size_t bn);
// The value of a hexadecimal digit, -1 for any other byte.
inline int js_hexv(unsigned char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}
// Writes code unit `v` as UTF-8 at out + k (one to three bytes) and moves k past it. Strings hold
// code units, so nothing is written as four bytes: a larger value keeps only the low bits of its
// first byte, as every escape and fromCharCode always has.
inline void js_put_utf8(char* out, size_t& k, uint32_t v) {
  if (v < 0x80) {
    out[k++] = char(v);
  } else if (v < 0x800) {
    out[k++] = char(0xC0 | (v >> 6));
    out[k++] = char(0x80 | (v & 0x3F));
  } else {
    out[k++] = char(0xE0 | (v >> 12));
    out[k++] = char(0x80 | ((v >> 6) & 0x3F));
    out[k++] = char(0x80 | (v & 0x3F));
  }
}

// Objects, properties, items.
JObj* js_obj(JCtx* c, int32_t cls, JObj* proto);
JObj* js_arr(JCtx* c);
JObj* js_native(JCtx* c, JNative f);
void js_def(JCtx* c, JObj* o, const char* name, JNative f);
// A table of natives, defined on one object in the table's order.
struct JMethod {
  const char* name;
  JNative f;
};
template <size_t N>
void js_def_all(JCtx* c, JObj* o, const JMethod (&m)[N]) {
  for (const JMethod& x : m) js_def(c, o, x.name, x.f);
}
JProp* js_own(JObj* o, const char* k, size_t kn);
// Rebuilds the hashed index of a property list or scope after its slots were replaced; none while
// it holds fewer than JS_INDEX_MIN names.
JIndex* js_index_of(JCtx* c, const JProp* p, int32_t n);
// An object whose capacity `cp` is below its count `np` shares its property slots with others
// (element methods); this gives it slots of its own before a change. 0 when the arena is full.
int js_unshare(JCtx* c, JObj* o);
void js_set_own(JCtx* c, JObj* o, const char* k, size_t kn, JVal v);
// The same for a name that lives as long as the run (source text, arena text): it is not copied.
void js_set_own_k(JCtx* c, JObj* o, const char* k, size_t kn, JVal v, int stable);
int js_set_k(JCtx* c, JVal o, const char* k, size_t kn, JVal v, int stable);
void js_set_cs(JCtx* c, JObj* o, const char* name, JVal v);
// `delete`: empties the own slot of that name, if any. Once emptied slots are as many as the
// others they are swept out, the rest keeping their order, so a name deleted and added again
// over and over costs no more than once.
void js_delete_own(JCtx* c, JObj* o, const char* k, size_t kn);
int js_arr_push(JCtx* c, JObj* a, JVal v);
void js_arr_reserve(JCtx* c, JObj* a, int32_t n);  // room for n items, when it can be had
// Room for n items, the capacity doubling as pushes double it; 0 when it cannot be had.
int js_arr_room(JCtx* c, JObj* a, int64_t n);
int js_isidx(const char* k, size_t kn, uint32_t* ix);
JVal js_proto_get(JObj* o, const char* k, size_t kn);

// Scopes.
JEnv* js_env(JCtx* c, JEnv* up);
JProp* js_env_find(JEnv* e, const char* k, size_t kn);
void js_env_def(JCtx* c, JEnv* e, const char* k, size_t kn, JVal v);

// Conversions and errors.
int js_truthy(JVal v);
double js_tonum(JCtx* c, JVal v);
int32_t js_tonum_i(JCtx* c, JVal v);
int64_t js_num_i(double d, int64_t lo, int64_t hi);
uint32_t js_toi32(double d);
double js_strnum(const char* p, size_t n);
int js_fmtnum(double d, char* buf);
JVal js_tostr(JCtx* c, JVal v);
JVal js_key(JCtx* c, JVal v);
JVal js_typeof(JCtx* c, JVal v);
int js_streq(JVal a, JVal b);
int js_strict_eq(JVal a, JVal b);
int js_loose_eq(JCtx* c, JVal a, JVal b);
void js_throw_msg(JCtx* c, const char* m);

// Tokenizer and parser.
void js_parse_start(JCtx* c, const char* src, size_t n);
JNode* js_parse_script(JCtx* c, const char* src, size_t n);
void js_next(JCtx* c);
void js_adv(JCtx* c);
JNode* js_nd(JCtx* c, int32_t k);
void js_lpush(JCtx* c, JNode* x, JNode* y);
JNode* js_stmt(JCtx* c);
JNode* js_expr(JCtx* c);
void js_perr(JCtx* c, const char* what);
void js_hoist(JCtx* c, JNode* x, JEnv* e);
JVal js_unescape(JCtx* c, const char* s, size_t n);

// Evaluator.
JVal js_eval(JCtx* c, JNode* x, JEnv* e);
JVal js_get(JCtx* c, JVal o, const char* k, size_t kn);
int js_set(JCtx* c, JVal o, const char* k, size_t kn, JVal v);
JVal js_call(JCtx* c, JVal f, JVal self, JVal* args, int32_t argc);
JVal js_binop(JCtx* c, int32_t op, JVal a, JVal b);
JVal js_assign_to(JCtx* c, JNode* t, JEnv* e, JVal v);
int32_t js_eval_args(JCtx* c, JNode* x, int32_t from, JEnv* e, JVal* out, int32_t max);
JVal js_template(JCtx* c, JNode* x, JEnv* e);
JVal js_run_src(JCtx* c, const char* text, size_t n, JEnv* e, int* ok);

// Running scripts (the part of a run that needs no document).
JCtx* js_ctx_new();
void js_ctx_free(JCtx* c);
void js_msg(JCtx* c, const char* p, size_t n);
// The message line "error: " and the text `m`, cut to JS_LINE_MAX bytes.
void js_msg_error(JCtx* c, JVal m);
int js_exec(JCtx* c, const char* src, size_t n);
void js_lib_install(JCtx* c);
// The global natives of js_glob.cpp (Math, JSON, conversions, timers, Array/Object/String members).
void js_glob_install(JCtx* c);
// Math.random's state: one sequence for the whole process.
extern uint32_t g_js_rand;
// The `location` object of a page address (the global's is made from the empty address and
// replaced by the page's own).
JObj* js_location(JCtx* c, const char* url, size_t n);
// addEventListener of the global object, the document and elements (js_dom.cpp).
JVal js_listen(JCtx* c, JVal self, JVal* a, int32_t n, JObj* fn);
