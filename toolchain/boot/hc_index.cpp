// The full-text index (see hc_index.h). Words live in an open-addressed hash kept at most half
// full; a document's postings are always the last of each word's list, so repeated words of one
// document merge into one posting. The counted bytes are a fixed reckoning of what the tables
// grew by, not a measurement, so the cap falls at the same place on every machine.
#include "hc_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bi_core.h"

namespace {

// A document slot; dropping one only clears live and frees the path, so its number and its
// postings stay until ix_compact runs.
struct IxDoc {
  char* path;  // none once dropped
  uint32_t plen;
  uint8_t live;
};
// doc is an index into g_docs; n is the summed weight of the word in that document, 5 for each
// time it occurs in the path and 1 for each time in the text.
struct IxPost {
  uint32_t doc, n;
};
// w holds at most 32 bytes and a NUL, as ix_next gives them; p is a list of np postings with room
// for cap, in rising document order.
struct IxWord {
  char w[33];
  uint8_t len;
  IxPost* p;
  uint32_t np, cap;
};

IxDoc* g_docs;
// g_ndocs counts every slot, including dead ones; g_nlive counts only the live ones.
uint32_t g_ndocs, g_docroom, g_nlive;
IxWord* g_words;
uint32_t g_nwords, g_wordroom;
// Each slot holds a word's index plus one, so 0 marks an empty slot; g_hslots is a power of two,
// so masking with g_hslots - 1 gives the remainder.
uint32_t* g_hash;
uint32_t g_hslots;
uint64_t g_ixmem, g_ixposts;
// The live documents of each path, in document order: finds the document a put replaces without
// walking the whole table.
std::unordered_map<std::string, std::vector<uint32_t>>* g_bypath;

uint32_t fnv32(const char* s, size_t n) { return hc_fnv1a32((const uint8_t*)s, n); }

bool word_byte(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 128;
}

// Grows an array to twice its room (from `first`); adds `unit` counted bytes per new record.
template <class T>
bool grow(T** a, uint32_t* room, uint32_t first, uint64_t unit) {
  // nr <= *room catches a doubling that wraps past 32 bits.
  uint32_t nr = *room ? *room * 2 : first;
  if (nr <= *room) return false;
  T* na = (T*)realloc(*a, (size_t)nr * sizeof(T));
  if (!na) return false;
  *a = na;
  g_ixmem += (uint64_t)(nr - *room) * unit;
  *room = nr;
  return true;
}

// Reinserts every word into a new table of `slots` with linear probing; the counted bytes grow by
// 4 per added slot, and the first call counts all of them.
bool rehash(uint32_t slots) {
  uint32_t* h = (uint32_t*)calloc(slots, sizeof(uint32_t));
  if (!h) return false;
  for (uint32_t i = 0; i < g_nwords; i++) {
    uint32_t s = fnv32(g_words[i].w, g_words[i].len) & (slots - 1);
    while (h[s]) s = (s + 1) & (slots - 1);
    h[s] = i + 1;
  }
  free(g_hash);
  g_ixmem += (uint64_t)(slots - g_hslots) * 4;
  g_hash = h;
  g_hslots = slots;
  return true;
}

// The word's place in the word table; when absent -1, or with `create` a new record's place (-1
// when over the cap or out of memory).
long ix_word(const char* w, size_t n, bool create) {
  uint32_t s = 0;
  if (g_hslots) {
    s = fnv32(w, n) & (g_hslots - 1);
    // The loop always ends, because the table is kept at most half full and so always has an empty
    // slot.
    for (; g_hash[s]; s = (s + 1) & (g_hslots - 1)) {
      IxWord& x = g_words[g_hash[s] - 1];
      if (x.len == n && memcmp(x.w, w, n) == 0) return g_hash[s] - 1;
    }
  }
  // The cap only stops new words; a word already present is still found past it.
  if (!create || g_ixmem > IX_MEMCAP) return -1;
  // With 1024 slots, adding word 513 gives 1026 > 1024, so the table doubles to 2048 first; the
  // slot probed before the rehash is stale, so it is found again.
  if ((uint64_t)(g_nwords + 1) * 2 > g_hslots) {
    if (!rehash(g_hslots ? g_hslots * 2 : 1024)) return -1;
    s = fnv32(w, n) & (g_hslots - 1);
    while (g_hash[s]) s = (s + 1) & (g_hslots - 1);
  }
  if (g_nwords == g_wordroom && !grow(&g_words, &g_wordroom, 512, 24)) return -1;
  IxWord& x = g_words[g_nwords];
  memcpy(x.w, w, n);
  x.w[n] = 0;
  x.len = (uint8_t)n;
  x.p = nullptr;
  x.np = x.cap = 0;
  g_ixmem += n + 1;
  g_hash[s] = ++g_nwords;
  return g_nwords - 1;
}

// Merges only with the last posting. This works because a new document always takes the highest
// number, so its postings arrive at the tail. For example, "main" once in the path and twice in
// the text gives n = 5 + 1 + 1 = 7.
bool ix_post(IxWord& x, uint32_t doc, uint32_t n) {
  if (x.np && x.p[x.np - 1].doc == doc) {
    x.p[x.np - 1].n += n;
    return true;
  }
  if (x.np == x.cap && !grow(&x.p, &x.cap, 2, 8)) return false;
  x.p[x.np++] = {doc, n};
  g_ixposts++;
  return true;
}

std::unordered_map<std::string, std::vector<uint32_t>>& bypath() {
  if (!g_bypath) g_bypath = new std::unordered_map<std::string, std::vector<uint32_t>>();
  return *g_bypath;
}

// The postings stay; search and ix_each_word skip them by the live flag.
void kill_doc(uint32_t d) {
  free(g_docs[d].path);
  g_docs[d].path = nullptr;
  g_docs[d].live = 0;
  g_nlive--;
}

// Numbers the live documents again from 0 and drops the postings of the dead ones.
void ix_compact() {
  uint32_t dead = g_ndocs - g_nlive;
  // The table is only compacted with at least 64 dead documents and no fewer dead than live: 100
  // live and 80 dead is skipped, 100 and 100 runs.
  if (dead < 64 || dead < g_nlive) return;
  std::vector<uint32_t> renum(g_ndocs, UINT32_MAX);  // UINT32_MAX: dead
  uint32_t m = 0;
  // Live documents move down in their order, so the new numbers still rise and each posting list
  // stays sorted.
  for (uint32_t d = 0; d < g_ndocs; d++)
    if (g_docs[d].live) {
      renum[d] = m;
      g_docs[m++] = g_docs[d];
    }
  g_ndocs = m;
  for (uint32_t i = 0; i < g_nwords; i++) {
    IxWord& x = g_words[i];
    uint32_t k = 0;
    for (uint32_t j = 0; j < x.np; j++) {
      // Postings are filtered in place; a word left with none stays in the word table.
      if (renum[x.p[j].doc] != UINT32_MAX) x.p[k++] = {renum[x.p[j].doc], x.p[j].n};
      else g_ixposts--;
    }
    x.np = k;
  }
  auto& bp = bypath();
  bp.clear();
  // Every document number may have changed, so the path map is built again from scratch.
  for (uint32_t d = 0; d < g_ndocs; d++)
    bp[std::string(g_docs[d].path, g_docs[d].plen)].push_back(d);
}

// Kills only the front, the oldest live document of the path, one per call.
bool drop_path(const std::string& p) {
  auto& bp = bypath();
  auto it = bp.find(p);
  if (it == bp.end()) return false;
  kill_doc(it->second.front());
  it->second.erase(it->second.begin());
  if (it->second.empty()) bp.erase(it);
  return true;
}

}  // namespace

// A run shorter than 2 or longer than 32 bytes is skipped whole, not cut: "a bc" gives "bc". Only
// A to Z are lower-cased; bytes from 128 up are copied as they are.
size_t ix_next(const char* s, size_t n, size_t* pos, char* w) {
  size_t i = *pos;
  while (i < n) {
    while (i < n && !word_byte((uint8_t)s[i])) i++;
    size_t st = i;
    while (i < n && word_byte((uint8_t)s[i])) i++;
    size_t len = i - st;
    if (len >= 2 && len <= 32) {
      for (size_t j = 0; j < len; j++) {
        uint8_t c = (uint8_t)s[st + j];
        w[j] = (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
      }
      w[len] = 0;
      *pos = i;
      return len;
    }
  }
  *pos = i;
  return 0;
}

// Binary when more than one in twenty of the first 4096 bytes is a NUL or a control byte other
// than tab, LF, FF or CR. With 100 bytes, 5 bad ones count as text and 6 as binary; empty text
// counts as text.
bool ix_looks_binary(const char* t, size_t n) {
  size_t m = std::min<size_t>(n, 4096), bad = 0;
  for (size_t i = 0; i < m; i++) {
    uint8_t c = (uint8_t)t[i];
    if (c == 0 || (c < 32 && c != 9 && c != 10 && c != 12 && c != 13)) bad++;
  }
  return bad * 20 > m;
}

long ix_put(const char* path, size_t plen, const char* text, size_t n) {
  n = std::min<size_t>(n, IX_MAXTEXT);
  std::string key(path, plen);
  // The drop comes before the binary check so that even a rejected put removes the old text.
  // Compaction comes before the new document so that it takes the highest number.
  drop_path(key);  // indexing replaces what was there, binary or not
  if (ix_looks_binary(text, n)) return -1;
  ix_compact();
  if (g_ixmem > IX_MEMCAP) return -2;
  if (g_ndocs == g_docroom && !grow(&g_docs, &g_docroom, 256, 16)) return -2;
  char* p = (char*)malloc(plen + 1);
  if (!p) return -2;
  memcpy(p, path, plen);
  p[plen] = 0;
  g_ixmem += plen + 1;
  uint32_t d = g_ndocs++;
  g_docs[d] = {p, (uint32_t)plen, 1};
  g_nlive++;
  bypath()[key].push_back(d);
  char w[33];
  size_t pos = 0, len;
  // Path words weigh 5 and do not count toward taken or IX_MAXTOKENS; a word that cannot be added
  // is skipped.
  while ((len = ix_next(path, plen, &pos, w))) {
    long x = ix_word(w, len, true);
    if (x >= 0) ix_post(g_words[x], d, 5);
  }
  long taken = 0;
  pos = 0;
  // Text stops at the first word that cannot be added, at the cap or out of memory, and answers
  // the count taken so far.
  while (taken < IX_MAXTOKENS && (len = ix_next(text, n, &pos, w))) {
    long x = ix_word(w, len, true);
    if (x < 0 || !ix_post(g_words[x], d, 1)) break;
    taken++;
  }
  return taken;
}

int ix_drop(const char* path, size_t plen) { return drop_path(std::string(path, plen)) ? 1 : 0; }

long ix_move(const char* from, size_t flen, const char* to, size_t tlen) {
  long changed = 0;
  std::string_view f(from, flen);
  auto& bp = bypath();
  for (uint32_t d = 0; d < g_ndocs; d++) {
    IxDoc& doc = g_docs[d];
    if (!doc.live) continue;
    std::string_view p(doc.path, doc.plen);
    // Matches the path itself or anything under it: moving "src" to "lib" turns "src/x.c" into
    // "lib/x.c", but leaves "srcx" alone.
    if (!(p == f || (p.size() > flen && p.substr(0, flen) == f && p[flen] == '/'))) continue;
    size_t rest = doc.plen - flen;
    char* np = (char*)malloc(tlen + rest + 1);
    // When allocation fails, that document keeps its old path and is not counted.
    if (!np) continue;
    memcpy(np, to, tlen);
    memcpy(np + tlen, doc.path + flen, rest);
    np[tlen + rest] = 0;
    std::string oldk(p);
    auto& v = bp[oldk];
    v.erase(std::find(v.begin(), v.end(), d));
    if (v.empty()) bp.erase(oldk);
    free(doc.path);
    doc.path = np;
    doc.plen = (uint32_t)(tlen + rest);
    auto& nv = bp[std::string(np, doc.plen)];
    // The sorted insert keeps each path's list in document order, so the front that drop_path
    // takes stays the oldest.
    nv.insert(std::lower_bound(nv.begin(), nv.end(), d), d);
    changed++;
  }
  return changed;
}

std::string ix_search(const char* q, size_t qn, int max) {
  char terms[IX_MAXQ][33];
  size_t tlen[IX_MAXQ];
  int nt = 0;
  size_t pos = 0;
  while (nt < IX_MAXQ && (tlen[nt] = ix_next(q, qn, &pos, terms[nt]))) nt++;
  if (nt == 0 || g_ndocs == 0) return "";
  std::vector<uint64_t> score;
  std::vector<uint8_t> mark;
  try {
    score.assign(g_ndocs, 0);
    mark.assign(g_ndocs, 0);
  } catch (...) {
    return "";
  }
  for (int t = 0; t < nt; t++) {
    bool last = t == nt - 1;
    for (uint32_t i = 0; i < g_nwords; i++) {
      const IxWord& x = g_words[i];
      bool exact = x.len == tlen[t] && memcmp(x.w, terms[t], tlen[t]) == 0;
      // Each term walks the whole word table. Only the last term may also match as the start of a
      // longer word.
      if (!exact && !(last && x.len > tlen[t] && memcmp(x.w, terms[t], tlen[t]) == 0)) continue;
      for (uint32_t j = 0; j < x.np; j++) {
        uint32_t d = x.p[j].doc;
        if (!g_docs[d].live) continue;
        // A posting counts at most 20, doubled for an exact match: n = 7 gives 14 exact and 7 as a
        // prefix.
        uint64_t wgt = std::min<uint32_t>(x.p[j].n, 20);
        score[d] += exact ? wgt * 2 : wgt;
        // A document moves from t to t + 1 only when term t matches it, so mark == nt at the end
        // means every term matched.
        if (mark[d] == t) mark[d] = (uint8_t)(t + 1);
      }
    }
  }
  max = std::clamp(max, 1, (int)IX_TOPN);
  std::vector<uint32_t> top;
  for (uint32_t d = 0; d < g_ndocs; d++) {
    if (mark[d] != nt) continue;
    size_t at = top.size();
    while (at > 0 && score[top[at - 1]] < score[d]) at--;
    if (at >= (size_t)max) continue;
    top.insert(top.begin() + (long)at, d);
    if (top.size() > (size_t)max) top.pop_back();
  }
  std::string out;
  for (uint32_t d : top) {
    std::string line = std::to_string(score[d]);
    line += ' ';
    line.append(g_docs[d].path, g_docs[d].plen);
    line += '\n';
    // Stops at the first line that would reach IX_OUTMAX.
    if (out.size() + line.size() >= IX_OUTMAX) break;
    out += line;
  }
  return out;
}

void ix_clear() {
  for (uint32_t d = 0; d < g_ndocs; d++) free(g_docs[d].path);
  for (uint32_t i = 0; i < g_nwords; i++) free(g_words[i].p);
  free(g_docs);
  free(g_words);
  free(g_hash);
  g_docs = nullptr;
  g_words = nullptr;
  g_hash = nullptr;
  g_ndocs = g_docroom = g_nlive = g_nwords = g_wordroom = g_hslots = 0;
  g_ixmem = g_ixposts = 0;
  // The path map itself survives, emptied.
  if (g_bypath) g_bypath->clear();
}

void ix_each_word(void (*fn)(const char* w, size_t n, uint64_t weight, void* ctx), void* ctx) {
  for (uint32_t i = 0; i < g_nwords; i++) {
    uint64_t sum = 0;
    for (uint32_t j = 0; j < g_words[i].np; j++)
      if (g_docs[g_words[i].p[j].doc].live) sum += g_words[i].p[j].n;
    // Dead documents add nothing, and words whose sum is 0 are skipped.
    if (sum) fn(g_words[i].w, g_words[i].len, sum, ctx);
  }
}

uint64_t ix_stat(int what) {
  switch (what) {
    case 0: return g_nlive;
    case 1: return g_nwords;
    case 2: return g_ixmem;
    case 3: return g_ixposts;
    case 4: return g_ndocs - g_nlive;
    default: return 0;
  }
}
