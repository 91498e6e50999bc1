// The tree-walking evaluator: expressions, statements, property access, calls and operators.
// Transfers of control are recorded in JCtx::ctl; every evaluation answers undefined at once
// while one is pending, so nothing unwinds the machine stack.
#include "js.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Keeps a function out of line, so its locals live in its own frame and are not added to the frame
// of every caller.
#define NOINLINE __attribute__((noinline))

// Exact byte match of a counted key against a literal. The length test comes first, so a prefix
// such as "len" never matches "length".
static inline bool name_is(const char* k, size_t kn, const char* w, size_t wn) {
  return kn == wn && std::memcmp(k, w, wn) == 0;
}

// Text of a property key; a number is written into `buf` so reading `a[i]` makes no copy.
static JVal key_text(JCtx* c, JVal k, char* buf) {
  // A number's text is written into the caller's buffer, so the returned string is valid only
  // while that buffer lives. For example, key 3 gives "3" of length 1 inside `buf`.
  if (k.t == JN) return jv_s(buf, size_t(js_fmtnum(k.u.n, buf)));
  return js_tostr(c, k);
}

// Builds pre + name + post in a fixed 256-byte buffer. The name is cut to `cut` bytes, and the
// callers here size the cut to their own prefix and suffix: "ReferenceError: " is 16 bytes, then
// 84 bytes of name, then " is not defined" at 15 bytes, plus the terminator, for 116 in all.
static void throw_named(JCtx* c, const char* pre, const char* name, size_t nn, size_t cut, const char* post) {
  char m[256];
  size_t k = std::strlen(pre);
  std::memcpy(m, pre, k);
  // A longer name is shortened, not refused: the message keeps only its first `cut` bytes.
  if (nn > cut) nn = cut;
  if (nn) std::memcpy(m + k, name, nn);
  k += nn;
  size_t pl = std::strlen(post);
  std::memcpy(m + k, post, pl);
  m[k + pl] = 0;
  js_throw_msg(c, m);
}

// The one message used for every arena allocation in this file that comes back empty.
static void oom(JCtx* c) { js_throw_msg(c, "out of memory"); }

// Declared ahead because ev_leaf, which comes first, calls it directly.
static JVal ev_id(JCtx* c, JNode* x, JEnv* e);

// A piece of the arena that a construct may give back when it ends: when it made no function
// meanwhile (nothing can still see its scopes) and the piece is still the newest of the arena
// (nothing made since lives on), its room is taken back. Loops and recursion then need memory for
// what they keep, not for every turn and call.
struct ScopeMark {
  // The arena block the piece came from. It is null when the allocation failed, and then
  // scope_done leaves everything as it is.
  JsBlk* blk;
  // Byte offsets of the piece inside blk. `end` is blk->used right after the allocation, and
  // `start` is `end` minus the rounded size.
  size_t start, end;
  // c->nfns when the piece was made. Any change by the time scope_done runs means a function was
  // created that may still hold the scope.
  int32_t fns;
};

static void* mark_alloc(JCtx* c, size_t bytes, ScopeMark* m) {
  // Rounds up to a multiple of 16, so a request of 40 bytes takes 48. Taking the piece back then
  // restores `used` to the same rounded offset it had before.
  bytes = (bytes + 15) & ~size_t(15);
  m->fns = c->nfns;
  void* p = js_alloc_raw(&c->A, bytes);
  if (!p) {
    m->blk = nullptr;
    return nullptr;
  }
  // `start` is worked out backwards from the head block's `used`. This relies on js_alloc_raw
  // placing the piece at the end of that block.
  m->blk = c->A.head;
  m->end = m->blk->used;
  m->start = m->end - bytes;
  return p;
}

// A scope with room for `room` variables, in one piece.
static JEnv* scope_new(JCtx* c, JEnv* up, int32_t room, ScopeMark* m) {
  // The variable slots follow the JEnv header in the same piece, so a single scope_done gives back
  // both.
  JEnv* s = static_cast<JEnv*>(mark_alloc(c, sizeof(JEnv) + sizeof(JProp) * size_t(room), m));
  if (!s) {
    oom(c);
    return nullptr;
  }
  // With room 0 the slot pointer stays null. js_call and ev_block can still ask for such a scope.
  s->v = room ? reinterpret_cast<JProp*>(s + 1) : nullptr;
  s->n = 0;
  s->c = room;
  s->up = up;
  s->ix = nullptr;
  return s;
}

static void scope_done(JCtx* c, const ScopeMark& m) {
  // All four tests must hold. The piece was allocated, no function was made since (a closure could
  // keep the scope), the head block is unchanged, and nothing was allocated after the piece in
  // that block. Then `used` drops back to `start`, and the freed bytes go to js_arena_poison.
  if (m.blk && c->nfns == m.fns && c->A.head == m.blk && m.blk->used == m.end) {
    m.blk->used = m.start;
    js_arena_poison(reinterpret_cast<char*>(m.blk + 1) + m.start, m.end - m.start);
  }
}

// Whether a leaf may be evaluated here and count its own step: js_eval would have nothing to
// report for it (no stop pending, a step and a nesting level left).
static inline bool leaf_step_free(const JCtx* c) {
  // The same three conditions that js_eval tests before it dispatches: no pending transfer, a step
  // left, and a nesting level left.
  return !c->ctl && c->steps < JS_STEP_MAX && c->edepth < JS_EVAL_DEPTH_MAX;
}

// js_eval for the commonest leaves, names and plain numbers, without the trip through the
// dispatcher; it counts the step and checks the limits exactly as js_eval does.
static inline JVal ev_leaf(JCtx* c, JNode* x, JEnv* e) {
  // Only a name, or a plain number (flag 0; ev_num gives booleans, null and undefined for the
  // other flags), takes this path. Anything else, and any case that has a stop or limit to report,
  // goes through js_eval so that those messages come from one place.
  if (x && (x->k == N_ID || (x->k == N_NUM && x->flag == 0)) && leaf_step_free(c)) {
    c->steps++;
    return x->k == N_ID ? ev_id(c, x, e) : jv_n(x->num);
  }
  return js_eval(c, x, e);
}

// ---- Property read and write ----------------------------------------------------------------------

static size_t utf8_chars(const char* p, size_t n) {
  // Counts characters as bytes minus UTF-8 continuation bytes, eight bytes at a time, then
  // finishes the tail one byte at a time.
  size_t cont = 0, i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // a continuation byte is 10xxxxxx: bit 7 set and bit 6 clear
    uint64_t m = w & ~(w << 1) & 0x8080808080808080ull;
    cont += size_t(__builtin_popcountll(m));
  }
  for (; i < n; i++) cont += ((unsigned char)p[i] & 0xC0) == 0x80;
  return n - cont;
}

// Characters of a string, remembered for the last few strings. Bytes once made never change, so
// a longer text from the same start (one grown in place) only needs its new bytes counted.
static size_t str_chars(JCtx* c, const char* p, size_t n) {
  // A hit needs the same start pointer and a length at least the cached one; only the bytes past
  // the cached length are counted. For example, cached n 2 with chars 2, then the same pointer
  // with n 4 ending in "é", counts 2 more bytes as 1 character, giving 3.
  for (auto& e : c->lenc)
    if (e.p == p && e.n <= n) {
      e.chars += utf8_chars(p + e.n, n - e.n);
      e.n = n;
      return e.chars;
    }
  // On a miss the four entries are replaced in turn, chosen by the low two bits of nlenc.
  auto& e = c->lenc[c->nlenc++ & 3];
  e.p = p;
  e.n = n;
  e.chars = utf8_chars(p, n);
  return e.chars;
}

JVal js_get(JCtx* c, JVal o, const char* k, size_t kn) {
  uint32_t ix;
  switch (o.t) {
    case JS_:
      // `length` counts UTF-8 characters through the cache. An index inside the byte length gives
      // a one-byte string at that byte offset, and an index past it gives undefined.
      if (name_is(k, kn, "length", 6)) return jv_n(double(str_chars(c, o.u.s.p, o.u.s.n)));
      if (js_isidx(k, kn, &ix)) return ix < o.u.s.n ? jv_s(o.u.s.p + ix, 1) : jv_u();
      return js_proto_get(c->strproto, k, kn);
    case JN:
    // Numbers and booleans look their properties up on the same prototype as strings.
    case JB: return js_proto_get(c->strproto, k, kn);
    case JU:
    case JNULL: js_throw_msg(c, "TypeError: cannot read a property of undefined or null"); return jv_u();
    default: break;
  }
  JObj* ob = o.u.o;
  if (ob->cls == JC_ARR) {
    // `length` and in-range indexes come from the item list. An index past the end answers
    // undefined without a prototype lookup. Any other name falls through to the own and prototype
    // properties.
    if (name_is(k, kn, "length", 6)) return jv_n(ob->na);
    if (js_isidx(k, kn, &ix)) return ix < uint32_t(ob->na) ? ob->arr[ix] : jv_u();
  } else if (ob->cls >= JC_NODE && ob->cls <= JC_DOC && c->dom_get) {
    int found = 0;
    JVal v = c->dom_get(c, ob, k, kn, &found);
    if (found) return v;
  } else if (ob->cls == JC_FN && name_is(k, kn, "prototype", 9)) {
    JProp* s = js_own(ob, k, kn);
    if (s) return s->v;
    JObj* pr = js_obj(c, JC_OBJ, c->objproto);
    js_set_cs(c, pr, "constructor", o);
    js_set_cs(c, ob, "prototype", jv_o(pr));
    return jv_o(pr);
  }
  return js_proto_get(ob, k, kn);
}

// Whether a write at whole index ix >= 0 is an item write: every index up to the item count
// (an item replaced, or the next one added), and any index below 1000000 (the gap filled with
// undefined items). A higher index past the end is a named property, so no single write makes a
// million items.
static bool item_write(const JObj* a, double ix) { return ix < 1000000 || ix <= double(a->na); }

// Pads with undefined items until ix exists, then stores the value. With na 3 and ix 5, it pushes
// items 3, 4 and 5, then overwrites item 5. A push that fails stops the padding without storing.
// The answer is 1 either way.
static int arr_store(JCtx* c, JObj* a, uint32_t ix, JVal v) {
  while (uint32_t(a->na) <= ix)
    if (!js_arr_push(c, a, jv_u())) return 1;
  a->arr[ix] = v;
  return 1;
}

// Passes stable 0, the value js_assign_to uses when the key text lies in a short-lived stack
// buffer.
int js_set(JCtx* c, JVal o, const char* k, size_t kn, JVal v) { return js_set_k(c, o, k, kn, v, 0); }

int js_set_k(JCtx* c, JVal o, const char* k, size_t kn, JVal v, int stable) {
  // Undefined and null are the lowest tags, so one comparison catches both.
  if (o.t <= JNULL) {
    js_throw_msg(c, "TypeError: cannot set a property of undefined or null");
    return 0;
  }
  // Strings, numbers and booleans take no properties: the write is dropped, 0 is answered, and no
  // error is raised.
  if (o.t != JO) return 0;
  JObj* ob = o.u.o;
  if (ob->cls == JC_ARR) {
    uint32_t ix;
    // An index inside item_write's range goes to the items. A far index falls through and becomes
    // a named property.
    if (js_isidx(k, kn, &ix) && item_write(ob, ix)) return arr_store(c, ob, ix, v);
    if (name_is(k, kn, "length", 6)) {
      // Lowering `length` only lowers na, so the items past it stay in memory but out of reach.
      // Raising it pushes undefined items, up to 999999. With na 5, length 2 gives na 2, and
      // length 4 then pushes two. A negative or too-large length changes nothing but still answers
      // 1.
      int32_t n = js_tonum_i(c, v);
      if (n >= 0 && n < ob->na) ob->na = n;
      else if (n > ob->na && n < 1000000)
        while (ob->na < n && js_arr_push(c, ob, jv_u())) {}
      return 1;
    }
  } else if (ob->cls >= JC_NODE && c->dom_set) {
    // A non-zero answer means the document hook took the write. Otherwise the value becomes an own
    // property.
    if (c->dom_set(c, ob, k, kn, v)) return 1;
  }
  js_set_own_k(c, ob, k, kn, v, stable);
  return 1;
}

// ---- Calls -------------------------------------------------------------------------------------------

JVal js_call(JCtx* c, JVal f, JVal self, JVal* args, int32_t argc) {
  if (!jv_is_fn(f)) {
    js_throw_msg(c, "TypeError: not a function");
    return jv_u();
  }
  JObj* fo = f.u.o;
  // A bound function replaces whatever `this` the caller passed.
  if (fo->hasbound) self = fo->bound;
  if (fo->native) {
    // Natives count no script depth, but one can call another without end (apply applying
    // itself to a list that holds itself): their nesting is bounded here.
    if (c->ndepth >= JS_NATIVE_DEPTH_MAX) {
      js_throw_msg(c, "RangeError: too much recursion");
      return jv_u();
    }
    c->ndepth++;
    JVal r = fo->native(c, self, args, argc, fo);
    c->ndepth--;
    return r;
  }
  // Script calls have their own depth limit, and it counts only script frames.
  if (c->depth >= JS_CALL_DEPTH_MAX) {
    js_throw_msg(c, "RangeError: too much recursion");
    return jv_u();
  }
  JNode* fn = fo->fn;
  // A function object with no node answers undefined before any scope is made.
  if (!fn) return jv_u();
  // The call's scope and exactly the room its variables need (parameters, `this` and
  // `arguments` when the body uses them) come in one piece.
  bool plain = !(fn->flag & 2);
  int32_t room = fn->nl + (plain && !(fn->op & JH_FN_NOTHIS)) + (plain && !(fn->op & JH_FN_NOARGS));
  if (room == 0) room = 1;
  ScopeMark mark;
  JEnv* s = scope_new(c, fo->env, room, &mark);
  if (!s) return jv_u();
  c->depth++;
  if (!(fn->flag & 2)) {
    if (!(fn->op & JH_FN_NOTHIS)) js_env_def(c, s, "this", 4, self);
    if (!(fn->op & JH_FN_NOARGS)) {
      JObj* a = js_arr(c);
      // `arguments` is a new array holding copies of the values, separate from the parameter
      // variables that are defined below.
      for (int32_t i = 0; i < argc; i++) js_arr_push(c, a, args[i]);
      js_env_def(c, s, "arguments", 9, jv_o(a));
    }
  }
  for (int32_t i = 0; i < fn->nl; i++) {
    JNode* p = fn->l[i];
    JVal v;
    // A parameter with its flag set collects every argument from its position onward into a new
    // array. Otherwise a missing or undefined argument takes the default, evaluated in the new
    // scope, so it can read earlier parameters.
    if (p->flag) {
      JObj* rest = js_arr(c);
      for (int32_t j = i; j < argc; j++) js_arr_push(c, rest, args[j]);
      v = jv_o(rest);
    } else {
      v = i < argc ? args[i] : jv_u();
      if (v.t == JU && p->a) v = js_eval(c, p->a, s);
    }
    js_env_def(c, s, p->s, p->sn, v);
  }
  js_eval(c, fn->b, s);
  JVal r = jv_u();
  // A return (ctl 1) hands its value to the caller and clears the slot. Break and continue (2 and
  // 3) end at the function boundary. A throw (4) stays pending, so it reaches the caller's try.
  if (c->ctl == 1) {
    r = c->ret;
    c->ret = jv_u();
    c->ctl = 0;
  } else if (c->ctl == 2 || c->ctl == 3) {
    c->ctl = 0;
  }
  // The scope is given back only if the body made no function that could still hold it.
  scope_done(c, mark);
  c->depth--;
  return r;
}

// Fills `out` with at most `max` values, in order. A spread adds the items of an array, and
// nothing for any other value. For example, f(1, ...[2,3]) gives 3. At the first pending stop it
// answers the count so far.
int32_t js_eval_args(JCtx* c, JNode* x, int32_t from, JEnv* e, JVal* out, int32_t max) {
  int32_t k = 0;
  for (int32_t i = from; i < x->nl && k < max; i++) {
    JNode* a = x->l[i];
    if (a->k == N_SPREAD) {
      JVal v = js_eval(c, a->a, e);
      if (c->ctl) break;
      if (jv_is_arr(v))
        for (int32_t j = 0; j < v.u.o->na && k < max; j++) out[k++] = v.u.o->arr[j];
    } else {
      JVal v = ev_leaf(c, a, e);
      if (c->ctl) break;
      out[k++] = v;
    }
  }
  return k;
}

// The function a call node names and its `this`; false when the call answers undefined early.
static NOINLINE bool method_callee(JCtx* c, JNode* cal, JEnv* e, JVal* fv, JVal* self) {
  // `self` becomes the object the method was read from, so a.b() calls b with `this` set to a.
  // When the node's flag is set and that object is undefined or null, the call answers undefined
  // early.
  JVal ov = js_eval(c, cal->a, e);
  if (c->ctl) return false;
  if (cal->flag && ov.t <= JNULL) return false;
  *self = ov;
  if (cal->k == N_MEM) {
    *fv = js_get(c, ov, cal->s, cal->sn);
  } else {
    JVal k = js_eval(c, cal->b, e);
    if (c->ctl) return false;
    // Holds a number key's text for key_text, so no copy is made.
    char buf[40];
    JVal kt = key_text(c, k, buf);
    *fv = js_get(c, ov, kt.u.s.p, kt.u.s.n);
  }
  return !c->ctl;
}

static NOINLINE void not_a_function(JCtx* c, JNode* cal) {
  // Only a member or a plain name supplies a name. Other callees produce the message with an empty
  // name.
  const char* nm = "";
  size_t nn = 0;
  if (cal->k == N_MEM || cal->k == N_ID) nm = cal->s, nn = cal->sn;
  throw_named(c, "TypeError: ", nm, nn, 79, " is not a function");
}

// Room for a call's argument values: 8 in place, more (a long list, a spread) from the system for
// the call's duration only. The values are copied into the callee's scope or read by the native
// before the call answers, so nothing keeps the room; taking it from the arena would cost memory
// at every call until the run ends.
struct ArgRoom {
  JVal local[8];
  // Points at `local` until `want` asks for more than 8 values.
  JVal* p = local;
  int32_t max = 8;
  // For n up to 8 the local room is kept. A larger n takes n values from malloc, and a null answer
  // is reported as false. Each ArgRoom here calls it at most once.
  bool want(int32_t n) {
    if (n <= 8) return true;
    p = static_cast<JVal*>(std::malloc(sizeof(JVal) * size_t(n)));
    max = n;
    return p != nullptr;
  }
  ~ArgRoom() {
    // Frees only room that came from malloc.
    if (p != local) std::free(p);
  }
};

static NOINLINE JVal ev_call(JCtx* c, JNode* x, JEnv* e) {
  JVal self = jv_u(), fv = jv_u();
  if (x->a->k == N_MEM || x->a->k == N_IDX) {
    if (!method_callee(c, x->a, e, &fv, &self)) return jv_u();
  } else {
    fv = ev_leaf(c, x->a, e);
    if (c->ctl) return jv_u();
  }
  // A flagged call on an undefined or null callee answers undefined without evaluating its
  // arguments.
  if (x->flag && fv.t <= JNULL) return jv_u();
  ArgRoom room;
  bool spread = x->op == 1;
  // With a spread, the count is unknown until the arguments are evaluated, so room for 256 values
  // is taken and js_eval_args stops there. A long plain list gets its length plus 64: 12 written
  // arguments get room for 76.
  if ((spread || x->nl > 8) && !room.want(spread ? 256 : x->nl + 64)) return jv_u();
  int32_t argc = js_eval_args(c, x, 0, e, room.p, room.max);
  // Arguments are evaluated before the callee is checked, so f(g()) runs g even when f is not a
  // function.
  if (c->ctl) return jv_u();
  if (!jv_is_fn(fv)) {
    not_a_function(c, x->a);
    return jv_u();
  }
  return js_call(c, fv, self, room.p, argc);
}

static NOINLINE JVal ev_new(JCtx* c, JNode* x, JEnv* e) {
  JVal fv = js_eval(c, x->a, e);
  if (c->ctl) return jv_u();
  // Without a spread the values are at most the arguments written, so 8 in place serve a short
  // list exactly as the larger room would.
  ArgRoom room;
  // A spread gets the written count plus 64 values. Any values beyond that are not passed.
  if ((x->op == 1 || x->nl > 8) && !room.want(x->nl + 64)) return jv_u();
  JVal* args = room.p;
  int32_t argc = js_eval_args(c, x, 0, e, args, room.max);
  if (c->ctl) return jv_u();
  if (!jv_is_fn(fv)) {
    js_throw_msg(c, "TypeError: not a constructor");
    return jv_u();
  }
  // A native constructor is called with `this` undefined, and its own answer is the result.
  if (fv.u.o->native) return js_call(c, fv, jv_u(), args, argc);
  // A script constructor gets a new object whose prototype is the function's `prototype` property,
  // made on first read by js_get, or the object prototype when that is not an object. An object
  // returned by the body replaces the new object.
  JVal pr = js_get(c, fv, "prototype", 9);
  JObj* o = js_obj(c, JC_OBJ, pr.t == JO ? pr.u.o : c->objproto);
  JVal r = js_call(c, fv, jv_o(o), args, argc);
  return r.t == JO ? r : jv_o(o);
}

// ---- Operators ---------------------------------------------------------------------------------------

static int str_cmp(JVal a, JVal b) {
  // Compares bytes first, then puts the shorter string first on a common prefix. So "ab" < "abc"
  // and "b" > "abc".
  size_t n = a.u.s.n < b.u.s.n ? a.u.s.n : b.u.s.n;
  int r = n ? std::memcmp(a.u.s.p, b.u.s.p, n) : 0;
  if (r) return r;
  return a.u.s.n < b.u.s.n ? -1 : a.u.s.n > b.u.s.n ? 1 : 0;
}

static JVal concat(JCtx* c, JVal a, JVal b) {
  char ba[40], bb[40];
  // Numbers are formatted into stack buffers, so only js_cat makes a new string. For example, 1
  // and "x" give "1x".
  JVal sa = a.t == JN ? jv_s(ba, size_t(js_fmtnum(a.u.n, ba))) : js_tostr(c, a);
  JVal sb = b.t == JN ? jv_s(bb, size_t(js_fmtnum(b.u.n, bb))) : js_tostr(c, b);
  return js_cat(c, sa.u.s.p, sa.u.s.n, sb.u.s.p, sb.u.s.n);
}

static JVal instance_of(JCtx* c, JVal a, JVal b) {
  if (a.t != JO || b.t != JO) return jv_b(0);
  JVal pr = js_get(c, b, "prototype", 9);
  if (pr.t == JO) {
    JObj* o = a.u.o->proto;
    // Follows at most 32 prototype links.
    for (int i = 0; o && i < 32; i++, o = o->proto)
      if (o == pr.u.o) return jv_b(1);
  }
  // When b is the global Array, an array answers true by its class, even where the prototype walk
  // found nothing.
  JProp* arr = js_own(c->global, "Array", 5);
  if (arr && arr->v.t == JO && arr->v.u.o == b.u.o) return jv_b(a.u.o->cls == JC_ARR);
  return jv_b(0);
}

JVal js_binop(JCtx* c, int32_t op, JVal a, JVal b) {
  // Two numbers take this short switch. The operators not listed here fall through to the general
  // switch below, which handles numbers too.
  if (a.t == JN && b.t == JN) {
    double x = a.u.n, y = b.u.n;
    switch (op) {
      case '+': return jv_n(x + y);
      case '-': return jv_n(x - y);
      case '*': return jv_n(x * y);
      case '<': return jv_b(x < y);
      case '>': return jv_b(x > y);
      case 'l': return jv_b(x <= y);
      case 'g': return jv_b(x >= y);
      // For two numbers, loose and strict equality agree, so each pair shares a case.
      case 'E': case 'e': return jv_b(x == y);
      case 'N': case 'n': return jv_b(x != y);
      default: break;
    }
  }
  switch (op) {
    case '+':
      // '+' turns objects into strings first. Then a string on either side means concatenation;
      // otherwise both sides become numbers, so true + 1 is 2.
      if (a.t == JO) a = js_tostr(c, a);
      if (b.t == JO) b = js_tostr(c, b);
      if (a.t == JS_ || b.t == JS_) return concat(c, a, b);
      return jv_n(js_tonum(c, a) + js_tonum(c, b));
    case '-': return jv_n(js_tonum(c, a) - js_tonum(c, b));
    case '*': return jv_n(js_tonum(c, a) * js_tonum(c, b));
    case '/': return jv_n(js_tonum(c, a) / js_tonum(c, b));
    case '%': return jv_n(std::fmod(js_tonum(c, a), js_tonum(c, b)));
    case 'P': {
      double x = js_tonum(c, a), y = js_tonum(c, b);
      // Repeated multiplication, only for whole exponents from 0 to 199. A fractional, negative,
      // larger or NaN exponent answers 0. For 2 and 3, r = 1*2*2*2 = 8.
      if (!(y >= 0 && y <= 199 && y == std::floor(y))) return jv_n(0);
      double r = 1;
      for (int i = 0; i < int(y); i++) r *= x;
      return jv_n(r);
    }
    case 'e': return jv_b(js_loose_eq(c, a, b));
    case 'n': return jv_b(!js_loose_eq(c, a, b));
    case 'E': return jv_b(js_strict_eq(a, b));
    case 'N': return jv_b(!js_strict_eq(a, b));
    case '<': case '>': case 'l': case 'g': {
      // Two strings compare by bytes through str_cmp. Otherwise both become numbers, and a NaN
      // makes all four answers false.
      if (a.t == JS_ && b.t == JS_) {
        int r = str_cmp(a, b);
        return jv_b(op == '<' ? r < 0 : op == '>' ? r > 0 : op == 'l' ? r <= 0 : r >= 0);
      }
      double x = js_tonum(c, a), y = js_tonum(c, b);
      return jv_b(op == '<' ? x < y : op == '>' ? x > y : op == 'l' ? x <= y : x >= y);
    }
    // Bitwise operators work on the 32-bit forms from js_toi32. The shift count keeps only 5 bits,
    // so shifting 1 left by 33 shifts by 1 and gives 2. 'R' shifts the value after a signed cast,
    // while 'U' shifts it as js_toi32 gives it.
    case '&': return jv_n(double(int32_t(js_toi32(js_tonum(c, a)) & js_toi32(js_tonum(c, b)))));
    case '^': return jv_n(double(int32_t(js_toi32(js_tonum(c, a)) ^ js_toi32(js_tonum(c, b)))));
    case '|': return jv_n(double(int32_t(js_toi32(js_tonum(c, a)) | js_toi32(js_tonum(c, b)))));
    case 'L': return jv_n(double(int32_t(js_toi32(js_tonum(c, a)) << (js_toi32(js_tonum(c, b)) & 31))));
    case 'R': return jv_n(double(int32_t(js_toi32(js_tonum(c, a))) >> (js_toi32(js_tonum(c, b)) & 31)));
    case 'U': return jv_n(double(js_toi32(js_tonum(c, a)) >> (js_toi32(js_tonum(c, b)) & 31)));
    case 'i': return instance_of(c, a, b);
    case 'I': {
      if (b.t != JO) return jv_b(0);
      JVal k = js_tostr(c, a);
      // True when a read finds a value other than undefined, including through prototypes and the
      // document hook. Failing that, an own property that holds undefined still counts.
      if (js_get(c, b, k.u.s.p, k.u.s.n).t != JU) return jv_b(1);
      return jv_b(js_own(b.u.o, k.u.s.p, k.u.s.n) != nullptr);
    }
    // Any other operator letter answers undefined.
    default: return jv_u();
  }
}

// ---- Stores -----------------------------------------------------------------------------------------

JVal js_assign_to(JCtx* c, JNode* t, JEnv* e, JVal v) {
  if (t->k == N_ID) {
    JProp* s = js_env_find(e, t->s, t->sn);
    if (s) s->v = v;
    else js_set_own_k(c, c->global, t->s, t->sn, v, 1);
    return v;
  }
  // The object is evaluated before the key. The caller has already evaluated the value before
  // both.
  JVal ov = js_eval(c, t->a, e);
  if (c->ctl) return jv_u();
  if (t->k == N_MEM) {
    js_set_k(c, ov, t->s, t->sn, v, 1);
    return v;
  }
  // Any other kind of target is not stored to; the value is simply answered.
  if (t->k != N_IDX) return v;
  JVal k = js_eval(c, t->b, e);
  if (c->ctl) return jv_u();
  // A whole, non-negative number index on an array, inside item_write's range, is stored without
  // making key text. a[2.5] = 1 goes through the text "2.5" and becomes a named property.
  if (jv_is_arr(ov) && k.t == JN && k.u.n >= 0 && k.u.n == std::floor(k.u.n) && item_write(ov.u.o, k.u.n)) {
    arr_store(c, ov.u.o, uint32_t(k.u.n), v);
    return v;
  }
  char buf[40];
  JVal kt = key_text(c, k, buf);
  js_set_k(c, ov, kt.u.s.p, kt.u.s.n, v, k.t != JN);  // a number's text lies in `buf`
  return v;
}

// ---- Expressions ------------------------------------------------------------------------------------

static JVal ev_id(JCtx* c, JNode* x, JEnv* e) {
  // Scopes are searched first, then the global object's own properties (not its prototype). The
  // name in the error is cut to 84 bytes.
  JProp* s = js_env_find(e, x->s, x->sn);
  if (s) return s->v;
  s = js_own(c->global, x->s, x->sn);
  if (s) return s->v;
  throw_named(c, "ReferenceError: ", x->s, x->sn, 84, " is not defined");
  return jv_u();
}

static NOINLINE JVal ev_arr(JCtx* c, JNode* x, JEnv* e) {
  JObj* a = js_arr(c);
  for (int32_t i = 0; i < x->nl && !c->ctl; i++) {
    JNode* el = x->l[i];
    // An empty slot in the literal becomes an undefined item.
    if (el->k == N_EMPTY) {
      js_arr_push(c, a, jv_u());
    } else if (el->k == N_SPREAD) {
      JVal v = js_eval(c, el->a, e);
      if (c->ctl) break;
      if (jv_is_arr(v)) {
        JObj* src = v.u.o;
        int32_t n = src->na;  // the source may be the array being built
        for (int32_t j = 0; j < n; j++) js_arr_push(c, a, src->arr[j]);
      }
    } else {
      JVal v = js_eval(c, el, e);
      if (c->ctl) break;
      js_arr_push(c, a, v);
    }
  }
  return jv_o(a);
}

static NOINLINE JVal ev_obj(JCtx* c, JNode* x, JEnv* e) {
  JObj* o = js_obj(c, JC_OBJ, c->objproto);
  for (int32_t i = 0; i < x->nl && !c->ctl; i++) {
    JNode* pr = x->l[i];
    JVal v = js_eval(c, pr->a, e);
    if (c->ctl) break;
    // Flag 2 copies an object value's own properties and skips entries whose key length is 0. Any
    // other value adds nothing.
    if (pr->flag == 2) {
      if (v.t == JO)
        for (int32_t j = 0; j < v.u.o->np; j++) {
          JProp* s = &v.u.o->pr[j];
          if (s->kn) js_set_own_k(c, o, s->k, s->kn, s->v, 1);
        }
      continue;
    }
    JVal k;
    // A computed key is converted with js_tostr. A key with flag 1 is unescaped. Any other key is
    // used as its text stands.
    if (pr->c) {
      JVal kv = js_eval(c, pr->c, e);
      if (c->ctl) break;
      k = js_tostr(c, kv);
    } else if (pr->flag == 1) {
      k = js_unescape(c, pr->s, pr->sn);
    } else {
      k = jv_s(pr->s, pr->sn);
    }
    js_set_own_k(c, o, k.u.s.p, k.u.s.n, v, 1);
  }
  return jv_o(o);
}

static JVal ev_fn(JCtx* c, JNode* x, JEnv* e) {
  // Flag bit 1 marks a declaration. If ev_block already made this node's object in the scope, that
  // same object is answered rather than a second one.
  if (x->flag & 1) {
    JProp* s = js_env_find(e, x->s, x->sn);
    if (s && s->v.t == JO && s->v.u.o->fn == x) return s->v;
  }
  JObj* f = js_obj(c, JC_FN, c->fnproto);
  f->fn = x;
  f->env = e;
  if (x->flag & 1) {
    js_env_def(c, e, x->s, x->sn, jv_o(f));
  } else if (x->s && !(x->flag & 2)) {
    JEnv* ne = js_env(c, e);
    if (!ne) {
      oom(c);
      return jv_u();
    }
    js_env_def(c, ne, x->s, x->sn, jv_o(f));
    f->env = ne;
  }
  return jv_o(f);
}

static JVal ev_member(JCtx* c, JNode* x, JEnv* e) {
  JVal ov = ev_leaf(c, x->a, e);
  if (c->ctl) return jv_u();
  if (x->flag && ov.t <= JNULL) return jv_u();
  if (x->k == N_MEM) return js_get(c, ov, x->s, x->sn);
  JVal k = ev_leaf(c, x->b, e);
  if (c->ctl) return jv_u();
  if (jv_is_arr(ov) && k.t == JN) {
    double d = k.u.n;
    // Whole numbers in int32 range index the items directly. Negative or past-the-end indexes give
    // undefined, so a[-1] never looks up a property named "-1".
    if (d >= -2147483648.0 && d <= 2147483647.0 && d == std::floor(d)) {
      int32_t i = int32_t(d);
      return i >= 0 && i < ov.u.o->na ? ov.u.o->arr[i] : jv_u();
    }
  }
  char buf[40];
  JVal kt = key_text(c, k, buf);
  return js_get(c, ov, kt.u.s.p, kt.u.s.n);
}

static NOINLINE JVal ev_un(JCtx* c, JNode* x, JEnv* e) {
  JNode* a = x->a;
  // typeof on a name found in no scope answers "undefined" instead of throwing, so it is tested
  // before the name is evaluated.
  if (x->op == 't' && a->k == N_ID && !js_env_find(e, a->s, a->sn) && !js_own(c->global, a->s, a->sn))
    return jv_s("undefined", 9);
  // delete removes only an own property, answers true in every case that reaches an answer, and
  // does nothing to targets that are not members.
  if (x->op == 'd') {
    if (a->k != N_MEM && a->k != N_IDX) return jv_b(1);
    JVal ov = js_eval(c, a->a, e);
    if (c->ctl) return jv_u();
    JVal k = jv_s(a->s, a->sn);
    char buf[40];
    if (a->k == N_IDX) {
      JVal kv = js_eval(c, a->b, e);
      if (c->ctl) return jv_u();
      k = key_text(c, kv, buf);
    }
    if (ov.t == JO) js_delete_own(c, ov.u.o, k.u.s.p, k.u.s.n);
    return jv_b(1);
  }
  JVal v = js_eval(c, a, e);
  if (c->ctl) return jv_u();
  switch (x->op) {
    case '!': return jv_b(!js_truthy(v));
    case '-': return jv_n(-js_tonum(c, v));
    case '+': return jv_n(js_tonum(c, v));
    case '~': return jv_n(double(int32_t(~js_toi32(js_tonum(c, v)))));
    case 't': return js_typeof(c, v);
    // void evaluates its operand for its effects only.
    case 'v': return jv_u();
    default: return v;  // await
  }
}

static NOINLINE JVal ev_asg(JCtx* c, JNode* x, JEnv* e) {
  if (x->op == '=') {
    JVal v = js_eval(c, x->b, e);
    if (c->ctl) return jv_u();
    return js_assign_to(c, x->a, e, v);
  }
  JVal cur = js_eval(c, x->a, e);
  if (c->ctl) return jv_u();
  JVal v;
  // 'a', 'o' and 'q' evaluate and store the right side only when it is needed. Otherwise they
  // answer the current value and store nothing.
  if (x->op == 'a' || x->op == 'o' || x->op == 'q') {
    if (x->op == 'a' && !js_truthy(cur)) return cur;
    if (x->op == 'o' && js_truthy(cur)) return cur;
    if (x->op == 'q' && cur.t > JNULL) return cur;
    v = js_eval(c, x->b, e);
  } else {
    // A compound operator reads the target before evaluating the right side, so the right side's
    // changes to the target are not seen in `cur`.
    JVal r = js_eval(c, x->b, e);
    if (c->ctl) return jv_u();
    v = js_binop(c, x->op, cur, r);
  }
  if (c->ctl) return jv_u();  // a failed step (a full arena) stores nothing
  return js_assign_to(c, x->a, e, v);
}

static JVal ev_upd(JCtx* c, JNode* x, JEnv* e) {
  JNode* t = x->a;
  double d = x->op == '+' ? 1 : -1;
  // A variable's update reads it in place; the read is still an evaluation of the name, so it
  // counts its step and meets the limits exactly as ev_leaf would.
  if (t->k == N_ID && leaf_step_free(c)) {
    JProp* s = js_env_find(e, t->s, t->sn);
    if (s) {
      c->steps++;
      double old = s->v.t == JN ? s->v.u.n : js_tonum(c, s->v);
      s->v = jv_n(old + d);
      // Flag set answers the new value, otherwise the old one. With x 5, x++ stores 6 and answers
      // 5, while ++x answers 6.
      return jv_n(x->flag ? old + d : old);
    }
  }
  JVal cur = js_eval(c, t, e);
  if (c->ctl) return jv_u();
  double old = js_tonum(c, cur);
  js_assign_to(c, t, e, jv_n(old + d));
  return jv_n(x->flag ? old + d : old);
}

// ---- Templates and text evaluated in place ------------------------------------------------------------

JVal js_run_src(JCtx* c, const char* text, size_t n, JEnv* e, int* ok) {
  // Saves every parser field, parses `text` as one expression, and restores the fields before
  // evaluating. An outer parse therefore keeps its position and its error text. `ok` is 0 when the
  // text failed to parse, and that parse error is then dropped.
  const char* src = c->src;
  size_t sn = c->n, p = c->p, tn = c->tn;
  int32_t tk = c->tk, nlb = c->nlb, perr = c->perr, pdepth = c->pdepth, pfn = c->pfn;
  const char* ts = c->ts;
  double tnum = c->tnum;
  char err[sizeof c->err];
  std::memcpy(err, c->err, sizeof err);
  js_parse_start(c, text, n);
  JNode* x = js_expr(c);
  int bad = c->perr;
  c->src = src, c->n = sn, c->p = p, c->tn = tn, c->tk = tk, c->nlb = nlb, c->perr = perr, c->pdepth = pdepth;
  c->pfn = pfn;
  c->ts = ts, c->tnum = tnum;
  std::memcpy(c->err, err, sizeof err);
  *ok = !bad;
  if (bad) return jv_u();
  return js_eval(c, x, e);
}

JVal js_template(JCtx* c, JNode* x, JEnv* e) {
  const char* s = x->s;
  size_t n = x->sn, last = 0, i = 0;
  JVal acc = jv_s("", 0);
  while (i < n && !c->ctl) {
    // A backslash skips the byte after it, so an escaped ${ stays literal.
    if (s[i] == '\\') {
      i += 2;
      continue;
    }
    if (s[i] == '$' && i + 1 < n && s[i + 1] == '{') {
      JVal lit = js_unescape(c, s + last, i - last);
      acc = js_cat(c, acc.u.s.p, acc.u.s.n, lit.u.s.p, lit.u.s.n);
      size_t j = i + 2;
      // The matching } is found by counting braces. `a${1+1}b` joins "a", "2" and "b" into "a2b".
      // The expression is parsed again each time the template is evaluated.
      int depth = 1;
      for (; j < n; j++) {
        if (s[j] == '{') depth++;
        else if (s[j] == '}' && --depth == 0) break;
      }
      int ok = 0;
      JVal v = js_run_src(c, s + i + 2, j - (i + 2), e, &ok);
      if (c->ctl) break;
      // A part that fails to parse contributes "undefined".
      JVal t = ok ? js_tostr(c, v) : jv_s("undefined", 9);
      acc = js_cat(c, acc.u.s.p, acc.u.s.n, t.u.s.p, t.u.s.n);
      // A ${ with no closing } takes the rest of the text.
      i = j < n ? j + 1 : n;
      last = i;
      continue;
    }
    i++;
  }
  if (c->ctl) return jv_u();
  if (last < n) {
    JVal lit = js_unescape(c, s + last, n - last);
    acc = js_cat(c, acc.u.s.p, acc.u.s.n, lit.u.s.p, lit.u.s.n);
  }
  return acc;
}

// ---- Statements ---------------------------------------------------------------------------------------

static JVal ev_var(JCtx* c, JNode* x, JEnv* e) {
  for (int32_t i = 0; i < x->nl; i++) {
    JNode* d = x->l[i];
    JVal v = d->a ? js_eval(c, d->a, e) : jv_u();
    if (c->ctl) break;
    // Flag 1, which the loops treat as let, always defines a variable in e. Other forms reuse a
    // variable found in any enclosing scope, and a declaration without a value leaves it
    // unchanged: after x = 1, var x keeps 1.
    if (x->flag == 1) {
      js_env_def(c, e, d->s, d->sn, v);
      continue;
    }
    JProp* s = js_env_find(e, d->s, d->sn);
    if (s) {
      if (d->a) s->v = v;
    } else {
      js_env_def(c, e, d->s, d->sn, v);
    }
  }
  return jv_u();
}

static JVal ev_block(JCtx* c, JNode* x, JEnv* e) {
  // A block the parser marked as declaring nothing runs in the enclosing scope and makes no new
  // piece.
  if (x->op & JH_BLOCK_NODECL) {
    for (int32_t i = 0; i < x->nl && !c->ctl; i++) js_eval(c, x->l[i], e);
    return jv_u();
  }
  ScopeMark mark;
  // op >> 1 is the block's slot count.
  JEnv* s = scope_new(c, e, x->op >> 1, &mark);
  if (!s) return jv_u();
  {
    for (int32_t i = 0; i < x->nl; i++) {
      JNode* y = x->l[i];
      // Function declarations are made before any statement runs, so code earlier in the block can
      // call them. ev_fn then finds and reuses these objects.
      if (y->k == N_FN && (y->flag & 1)) {
        JObj* f = js_obj(c, JC_FN, c->fnproto);
        f->fn = y;
        f->env = s;
        js_env_def(c, s, y->s, y->sn, jv_o(f));
      }
    }
  }
  for (int32_t i = 0; i < x->nl && !c->ctl; i++) js_eval(c, x->l[i], s);
  scope_done(c, mark);
  return jv_u();
}

// After a loop body: true when the loop must end.
static inline bool loop_end(JCtx* c) {
  // Break (2) is consumed and ends the loop. Continue (3) is consumed and the loop goes on. Return
  // and throw stay pending, and they end the loop as well.
  if (c->ctl == 2) {
    c->ctl = 0;
    return true;
  }
  if (c->ctl == 3) c->ctl = 0;
  return c->ctl != 0;
}

static NOINLINE JVal ev_for(JCtx* c, JNode* x, JEnv* e) {
  // L holds the init variables for the whole loop. It comes from js_env, so it is not given back.
  JEnv* L = js_env(c, e);
  if (!L) return oom(c), jv_u();
  js_eval(c, x->a, L);
  bool let = x->a && x->a->k == N_VAR && x->a->flag == 1;
  bool turn = !(x->flag & JH_LOOP_NOTURN);
  while (!c->ctl) {
    if (x->b) {
      JVal t = js_eval(c, x->b, L);
      if (c->ctl || !js_truthy(t)) break;
    }
    JEnv* T = L;
    ScopeMark mark{};
    // With per-turn scopes and let, each turn copies L's variables into a new scope T, runs the
    // body there, then copies them back by name. A closure made in a turn then keeps that turn's
    // values, while the test and update see the changes. JH_LOOP_NOTURN runs the body directly in
    // L.
    if (turn) {
      T = scope_new(c, L, let ? L->n : 0, &mark);
      if (!T) break;
      if (let)
        for (int32_t i = 0; i < L->n; i++) js_env_def(c, T, L->v[i].k, L->v[i].kn, L->v[i].v);
    }
    js_eval(c, x->d, T);
    if (turn && let)
      for (int32_t i = 0; i < T->n; i++)
        for (int32_t j = L->n - 1; j >= 0; j--)
          if (L->v[j].kn == T->v[i].kn && std::memcmp(L->v[j].k, T->v[i].k, T->v[i].kn) == 0) {
            L->v[j].v = T->v[i].v;
            break;
          }
    if (turn) scope_done(c, mark);
    if (loop_end(c)) break;
    // The update runs in L after the body. A continue has already been cleared by loop_end, so the
    // update still runs.
    if (x->c) js_eval(c, x->c, L);
  }
  return jv_u();
}

// Keys of a for-in or values of a for-of loop, collected before the first turn into a buffer sized
// to them (at most JS_FORIN_MAX), so the loop's arena use does not depend on how often it runs.
static NOINLINE JVal ev_forin(JCtx* c, JNode* x, JEnv* e) {
  JVal ov = js_eval(c, x->b, e);
  if (c->ctl) return jv_u();
  int64_t cnt = 0, len = 0;
  bool of = x->op == 1;
  if (!of) {
    if (ov.t == JO) {
      // For-in counts the array items plus the own properties with a non-empty key.
      if (ov.u.o->cls == JC_ARR) cnt += ov.u.o->na;
      for (int32_t i = 0; i < ov.u.o->np; i++) cnt += ov.u.o->pr[i].kn != 0;
    }
  } else if (jv_is_arr(ov)) {
    cnt = ov.u.o->na;
  } else if (ov.t == JS_) {
    cnt = int64_t(ov.u.s.n);
  } else if (ov.t == JO) {
    JVal lv = js_get(c, ov, "length", 6);
    if (c->ctl) return jv_u();
    // Any other object counts as array-like: its `length`, with a negative length giving 0.
    len = js_tonum_i(c, lv);
    cnt = len > 0 ? len : 0;
  }
  if (cnt > JS_FORIN_MAX) cnt = JS_FORIN_MAX;
  if (cnt == 0) return jv_u();
  ScopeMark kmark;
  // The key buffer is a marked piece, given back at the end when nothing made since still needs
  // the arena's top.
  JVal* keys = static_cast<JVal*>(mark_alloc(c, sizeof(JVal) * size_t(cnt), &kmark));
  if (!keys) return oom(c), jv_u();
  int32_t k = 0;
  char buf[40];
  if (!of) {
    JObj* o = ov.u.o;
    if (o->cls == JC_ARR)
      for (int32_t i = 0; i < o->na && k < cnt; i++) {
        int nb = js_fmtnum(i, buf);
        // Index keys are copied into the arena, because `buf` is reused on each turn.
        keys[k++] = jv_s(js_strdup(c, buf, size_t(nb)), size_t(nb));
      }
    for (int32_t i = 0; i < o->np && k < cnt; i++)
      if (o->pr[i].kn) keys[k++] = jv_s(o->pr[i].k, o->pr[i].kn);
  } else if (jv_is_arr(ov)) {
    for (; k < cnt; k++) keys[k] = ov.u.o->arr[k];
  } else if (ov.t == JS_) {
    // For-of on a string gives one byte per turn.
    for (; k < cnt; k++) keys[k] = jv_s(ov.u.s.p + k, 1);
  } else {
    // An array-like object is read index by index through js_get, so document hooks and prototypes
    // take part.
    for (; k < cnt && !c->ctl; k++) {
      int nb = js_fmtnum(k, buf);
      keys[k] = js_get(c, ov, buf, size_t(nb));
    }
    if (c->ctl) return jv_u();
  }
  JNode* d = x->a;
  bool let = d && d->k == N_VAR && d->flag == 1;
  bool turn = !(x->flag & JH_LOOP_NOTURN);
  JEnv* once = nullptr;
  ScopeMark omark{};
  // Without per-turn scopes, a let loop shares one one-slot scope across every turn.
  if (!turn && let && !(once = scope_new(c, e, 1, &omark))) return jv_u();
  for (int32_t i = 0; i < k && !c->ctl; i++) {
    ScopeMark mark{};
    JEnv* T = turn ? scope_new(c, e, 1, &mark) : (let ? once : e);
    if (!T) break;
    if (d && d->k == N_VAR) {
      if (d->nl > 0) {
        JNode* nm = d->l[0];
        if (let) {
          js_env_def(c, T, nm->s, nm->sn, keys[i]);
        } else {
          // The var form sets an existing variable found from e, or defines one in e.
          JProp* s = js_env_find(e, nm->s, nm->sn);
          if (s) s->v = keys[i];
          else js_env_def(c, e, nm->s, nm->sn, keys[i]);
        }
      }
    } else if (d) {
      // Any other target, such as a member or a bare name, is assigned through js_assign_to.
      js_assign_to(c, d, e, keys[i]);
      if (c->ctl) break;
    }
    js_eval(c, x->c, T);
    if (turn) scope_done(c, mark);
    if (loop_end(c)) break;
  }
  // The loop-wide scope was made after the key buffer, so it is given back first. Only the newest
  // piece can be taken back.
  if (once) scope_done(c, omark);
  scope_done(c, kmark);
  return jv_u();
}

static NOINLINE JVal ev_try(JCtx* c, JNode* x, JEnv* e) {
  js_eval(c, x->a, e);
  // Catch handles only a throw (ctl 4). The thrown value is moved into a new scope under the catch
  // name, and the pending state is cleared.
  if (c->ctl == 4 && x->b) {
    JVal t = c->thrown;
    c->ctl = 0;
    c->thrown = jv_u();
    JEnv* s = js_env(c, e);
    if (!s) {
      oom(c);
    } else {
      if (x->s) js_env_def(c, s, x->s, x->sn, t);
      js_eval(c, x->b, s);
    }
  }
  if (x->c) {
    // Finally runs with ctl cleared. If it ends normally, the earlier pending return, throw or
    // break is restored. A transfer raised inside finally replaces that earlier state.
    int32_t sc = c->ctl;
    JVal sr = c->ret, st = c->thrown;
    c->ctl = 0;
    js_eval(c, x->c, e);
    if (c->ctl == 0) {
      c->ctl = sc;
      c->ret = sr;
      c->thrown = st;
    }
  }
  return jv_u();
}

static NOINLINE JVal ev_switch(JCtx* c, JNode* x, JEnv* e) {
  JVal d = js_eval(c, x->a, e);
  if (c->ctl) return jv_u();
  int32_t start = -1;
  for (int32_t i = 0; i < x->nl; i++) {
    JNode* k = x->l[i];
    // Cases are tried in order with strict equality, and default (flag 1) is skipped. Case
    // expressions after the match are not evaluated.
    if (k->flag == 1) continue;
    JVal v = js_eval(c, k->a, e);
    if (c->ctl) return jv_u();
    if (js_strict_eq(d, v)) {
      start = i;
      break;
    }
  }
  // With no match, the last default clause is chosen.
  if (start < 0)
    for (int32_t i = 0; i < x->nl; i++)
      if (x->l[i]->flag == 1) start = i;
  if (start < 0) return jv_u();
  JEnv* s = js_env(c, e);
  if (!s) return oom(c), jv_u();
  // From the chosen clause, every later clause body runs in one shared scope until a stop. Break
  // is consumed here, while continue passes out to the enclosing loop.
  for (int32_t i = start; i < x->nl && !c->ctl; i++)
    for (int32_t j = 0; j < x->l[i]->nl && !c->ctl; j++) js_eval(c, x->l[i]->l[j], s);
  if (c->ctl == 2) c->ctl = 0;
  return jv_u();
}

static NOINLINE JVal ev_regex(JCtx* c, JNode* x) {
  // A regular expression literal becomes a plain object that carries only its unescaped source
  // text.
  JObj* o = js_obj(c, JC_OBJ, c->objproto);
  js_set_cs(c, o, "source", js_unescape(c, x->s, x->sn));
  return jv_o(o);
}

// ---- Dispatch -----------------------------------------------------------------------------------------
// The cases that hold values live in functions of their own, so the frame that every nesting level
// of the tree costs stays small.

static NOINLINE JVal ev_bin(JCtx* c, JNode* x, JEnv* e) {
  // Both sides are evaluated before ctl is tested. If the left side leaves a stop pending, ev_leaf
  // and js_eval answer undefined for the right side at once.
  JVal a = ev_leaf(c, x->a, e);
  JVal b = ev_leaf(c, x->b, e);
  if (c->ctl) return jv_u();
  if (a.t == JN && b.t == JN) {  // the commonest case, without the call
    switch (x->op) {
      case '+': return jv_n(a.u.n + b.u.n);
      case '-': return jv_n(a.u.n - b.u.n);
      case '<': return jv_b(a.u.n < b.u.n);
      default: break;
    }
  }
  return js_binop(c, x->op, a, b);
}

static NOINLINE JVal ev_log(JCtx* c, JNode* x, JEnv* e) {
  // 'a' and 'o' evaluate the right side only when it is needed, and any other op takes it only for
  // undefined or null. The answer is the chosen operand itself, not a boolean.
  JVal a = js_eval(c, x->a, e);
  if (c->ctl) return jv_u();
  if (x->op == 'a') return js_truthy(a) ? js_eval(c, x->b, e) : a;
  if (x->op == 'o') return js_truthy(a) ? a : js_eval(c, x->b, e);
  return a.t <= JNULL ? js_eval(c, x->b, e) : a;
}

static NOINLINE JVal ev_cond(JCtx* c, JNode* x, JEnv* e) {
  int t = js_truthy(js_eval(c, x->a, e));
  if (c->ctl) return jv_u();
  // Only the chosen branch is evaluated.
  return ev_leaf(c, t ? x->b : x->c, e);
}

static NOINLINE JVal ev_seq(JCtx* c, JNode* x, JEnv* e) {
  // Answers the last value, or undefined for an empty list or after a stop.
  JVal v = jv_u();
  for (int32_t i = 0; i < x->nl && !c->ctl; i++) v = js_eval(c, x->l[i], e);
  return v;
}

static NOINLINE JVal ev_this(JCtx* c, JEnv* e) {
  JProp* s = js_env_find(e, "this", 4);
  // Outside any function scope that defines `this`, the global object is answered.
  return s ? s->v : jv_o(c->global);
}

static NOINLINE JVal ev_num(JNode* x) {
  // Flag 0 is a number, 1 a boolean taken from num, 2 null, and anything else undefined.
  switch (x->flag) {
    case 0: return jv_n(x->num);
    case 1: return jv_b(x->num != 0);
    case 2: return jv_null();
    default: return jv_u();
  }
}

static NOINLINE JVal ev_if(JCtx* c, JNode* x, JEnv* e) {
  int t = js_truthy(js_eval(c, x->a, e));
  if (c->ctl) return jv_u();
  if (t) js_eval(c, x->b, e);
  else if (x->c) js_eval(c, x->c, e);
  return jv_u();
}

static NOINLINE JVal ev_while(JCtx* c, JNode* x, JEnv* e) {
  for (;;) {
    // The condition is tested before each turn. A continue is consumed by loop_end, and the test
    // runs again.
    int t = js_truthy(js_eval(c, x->a, e));
    if (c->ctl || !t) break;
    js_eval(c, x->b, e);
    if (loop_end(c)) break;
  }
  return jv_u();
}

static NOINLINE JVal ev_do(JCtx* c, JNode* x, JEnv* e) {
  for (;;) {
    // The body runs before the first test, and a continue goes on to the test.
    js_eval(c, x->b, e);
    if (loop_end(c)) break;
    int t = js_truthy(js_eval(c, x->a, e));
    if (c->ctl || !t) break;
  }
  return jv_u();
}

static NOINLINE JVal ev_ret(JCtx* c, JNode* x, JEnv* e) {
  // A return with no value gives undefined. js_call consumes ctl 1 and takes c->ret.
  JVal v = x->a ? ev_leaf(c, x->a, e) : jv_u();
  if (c->ctl) return jv_u();
  c->ret = v;
  c->ctl = 1;
  return jv_u();
}

static NOINLINE JVal ev_throw(JCtx* c, JNode* x, JEnv* e) {
  JVal v = js_eval(c, x->a, e);
  if (c->ctl) return jv_u();
  // The value stays in c->thrown until a try's catch or finally takes it.
  c->thrown = v;
  c->ctl = 4;
  return jv_u();
}

static JVal dispatch(JCtx* c, JNode* x, JEnv* e) {
  switch (x->k) {
    case N_NUM: return ev_num(x);
    case N_STR: return js_unescape(c, x->s, x->sn);
    case N_TPL: return js_template(c, x, e);
    case N_REGEX: return ev_regex(c, x);
    case N_ID: return ev_id(c, x, e);
    case N_THIS: return ev_this(c, e);
    case N_ARR: return ev_arr(c, x, e);
    case N_OBJ: return ev_obj(c, x, e);
    case N_FN: return ev_fn(c, x, e);
    case N_MEM:
    case N_IDX: return ev_member(c, x, e);
    case N_CALL: return ev_call(c, x, e);
    case N_NEW: return ev_new(c, x, e);
    case N_UN: return ev_un(c, x, e);
    case N_BIN: return ev_bin(c, x, e);
    case N_LOG: return ev_log(c, x, e);
    case N_COND: return ev_cond(c, x, e);
    case N_ASG: return ev_asg(c, x, e);
    case N_UPD: return ev_upd(c, x, e);
    case N_SEQ: return ev_seq(c, x, e);
    // A spread met outside an argument list or array literal just evaluates its operand.
    case N_SPREAD:
    case N_EXPR: return js_eval(c, x->a, e);
    case N_VAR: return ev_var(c, x, e);
    case N_BLOCK: return ev_block(c, x, e);
    case N_IF: return ev_if(c, x, e);
    case N_WHILE: return ev_while(c, x, e);
    case N_DO: return ev_do(c, x, e);
    case N_FOR: return ev_for(c, x, e);
    case N_FORIN: return ev_forin(c, x, e);
    case N_RET: return ev_ret(c, x, e);
    // Loops, switch and js_call consume these codes through loop_end or their own tests.
    case N_BRK: c->ctl = 2; return jv_u();
    case N_CONT: c->ctl = 3; return jv_u();
    case N_THROW: return ev_throw(c, x, e);
    case N_TRY: return ev_try(c, x, e);
    case N_SWITCH: return ev_switch(c, x, e);
    default: return jv_u();
  }
}

JVal js_eval(JCtx* c, JNode* x, JEnv* e) {
  // A null node, or a transfer already pending, answers undefined without counting a step.
  if (!x || c->ctl) return jv_u();
  // Every evaluated node costs one step, whether it is counted here or by ev_leaf or ev_upd, so an
  // endless loop ends at JS_STEP_MAX.
  if (c->steps >= JS_STEP_MAX) {
    js_throw_msg(c, "the script ran too long and was stopped");
    return jv_u();
  }
  c->steps++;
  // Nesting is bounded here, so a deep tree ends in an exception instead of a stack overflow.
  if (c->edepth >= JS_EVAL_DEPTH_MAX) {
    js_throw_msg(c, "RangeError: nesting too deep");
    return jv_u();
  }
  // edepth counts the evaluations currently in progress and is restored on every return path after
  // dispatch.
  c->edepth++;
  JVal r = dispatch(c, x, e);
  c->edepth--;
  return r;
}
