// The floor's one full-text index: documents (a path and its text), words with their postings,
// and a search that wants every term (the last may be the start of a word) and answers the best
// documents first, one "score path\n" line each. Process-wide; the ix_ builtins (bi_index.cpp)
// are its only users besides tests and the benchmark.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum {
  IX_MAXTEXT = 524288,    // bytes of one document's text looked at
  IX_MAXTOKENS = 60000,   // text words taken from one document
  IX_MAXQ = 8,            // words taken from a query
  IX_TOPN = 60,           // documents in one answer at most
  IX_OUTMAX = 8192,       // an answer stays below this many bytes
};
constexpr uint64_t IX_MEMCAP = 268435456;  // counted bytes past which nothing is added

// The next word of s[*pos .. n) (2 to 32 word bytes, letters lower-cased into w, which holds 33):
// its length, or 0 at the end. *pos moves past it.
size_t ix_next(const char* s, size_t n, size_t* pos, char* w);

// Answers the number of text words taken, -1 when the text looks binary, -2 with no room.
long ix_put(const char* path, size_t plen, const char* text, size_t n);
int ix_drop(const char* path, size_t plen);
long ix_move(const char* from, size_t flen, const char* to, size_t tlen);
std::string ix_search(const char* query, size_t n, int max);
void ix_clear();
bool ix_looks_binary(const char* text, size_t n);

// Calls fn for every word with its summed weight over the live documents (tools and tests).
void ix_each_word(void (*fn)(const char* w, size_t n, uint64_t weight, void* ctx), void* ctx);

// 0 live documents, 1 words, 2 counted bytes, 3 postings, 4 dead documents in the table.
uint64_t ix_stat(int what);
