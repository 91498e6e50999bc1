// Text builtins: pure functions of their arguments, which never fault; a wrong kind of argument
// or a bad length answers the documented default.
#include "bi_text.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bi_core.h"
#include "erasure.h"
#include "hc_html.h"
#include "hc_text.h"

namespace {

// Short forms used by every builtin below. bytes() reads a string unsigned, so the shifts in
// str_hex and the sums in str_rd see 0..255.
inline const Val* arg(Vm* vm, int k, int i) { return hc_arg(vm, k, i); }
inline double num(Vm* vm, int k, int i) { return as_num(hc_arg(vm, k, i)); }
inline bool is_str(const Val* v) { return v->tag == V_STR; }
inline const uint8_t* bytes(const Val* v) { return (const uint8_t*)v->s; }
inline Val empty() { return v_strn("", 0); }

// Starts are clamped by hc_num_i to 0..HC_IDX_MAX, so -7 and NaN both start from the beginning.
int64_t from_arg(double x) { return hc_num_i(x, 0, HC_IDX_MAX); }

// Answers -1 unless both the haystack and the needle are strings; otherwise it answers the index
// that hct_str_find gives.
int bi_str_find(Vm* vm, int k) {
  const Val *h = arg(vm, k, 0), *nd = arg(vm, k, 1);
  long long r = -1;
  if (is_str(h) && is_str(nd)) r = hct_str_find(bytes(h), h->slen, bytes(nd), nd->slen, from_arg(num(vm, k, 2)));
  return hc_bi_return(vm, k, v_float((double)r));
}

int bi_list_find(Vm* vm, int k) {
  const Val *l = arg(vm, k, 0), *t = arg(vm, k, 1);
  double r = -1;
  // Only string items count, and they are matched by length and then by bytes, so the number 1
  // never matches "1". A start at or past the end leaves the answer at -1.
  if (l->tag == V_LIST && is_str(t))
    for (uint64_t i = (uint64_t)from_arg(num(vm, k, 2)); i < l->list->n; i++) {
      const Val& it = l->list->items[i];
      if (it.tag == V_STR && it.slen == t->slen && memcmp(it.s, t->s, t->slen) == 0) {
        r = (double)i;
        break;
      }
    }
  return hc_bi_return(vm, k, v_float(r));
}

// Works on the copy and lowers only ASCII A-Z. Bytes of 128 and above pass unchanged, e.g. the
// UTF-8 É stays \xc3\x89.
int bi_str_lower(Vm* vm, int k) {
  const Val* s = arg(vm, k, 0);
  if (!is_str(s)) return hc_bi_return(vm, k, empty());
  Val r = v_strn(s->s, s->slen);
  for (uint64_t i = 0; i < r.slen; i++)
    if (r.s[i] >= 'A' && r.s[i] <= 'Z') r.s[i] += 32;
  return hc_bi_return(vm, k, r);
}

int bi_str_hex(Vm* vm, int k) {
  const Val* s = arg(vm, k, 0);
  if (!is_str(s)) return hc_bi_return(vm, k, empty());
  static const char digits[] = "0123456789abcdef";
  // Two lowercase digits per byte, high nibble first: "\x00\xff\x1a" becomes "00ff1a".
  Val r = v_strbuf(2 * s->slen);
  for (uint64_t i = 0; i < s->slen; i++) {
    r.s[2 * i] = digits[bytes(s)[i] >> 4];
    r.s[2 * i + 1] = digits[bytes(s)[i] & 15];
  }
  return hc_bi_return(vm, k, r);
}

int bi_str_unhex(Vm* vm, int k) {
  const Val* s = arg(vm, k, 0);
  // Odd lengths are refused before allocating, because every byte needs two digits.
  if (!is_str(s) || s->slen % 2) return hc_bi_return(vm, k, empty());
  Val r = v_strbuf(s->slen / 2);
  for (uint64_t i = 0; i < r.slen; i++) {
    int hi = hct_hex_digit(bytes(s)[2 * i]), lo = hct_hex_digit(bytes(s)[2 * i + 1]);
    // A bad digit anywhere frees the half-filled buffer before answering empty; uppercase digits
    // are accepted ("ABcd" gives \xab\xcd).
    if (hi < 0 || lo < 0) {
      v_free(&r);
      return hc_bi_return(vm, k, empty());
    }
    r.s[i] = (char)(hi << 4 | lo);
  }
  return hc_bi_return(vm, k, r);
}

int bi_str_byte(Vm* vm, int k) {
  double x = num(vm, k, 0);
  // Truncates toward zero and keeps the low 8 bits: 256 gives 0, -1 gives 255 and 65.9 gives 'A'.
  // Magnitudes of 9e18 or more become 0, which keeps the int64 cast in range.
  int64_t i = std::fabs(x) < 9e18 ? (int64_t)x : 0;  // NaN fails the test too
  char c = (char)(uint8_t)(uint64_t)i;
  return hc_bi_return(vm, k, v_strn(&c, 1));
}

int bi_str_xor(Vm* vm, int k) {
  const Val *a = arg(vm, k, 0), *b = arg(vm, k, 1);
  // Lengths must match exactly; "ab" xor two spaces gives "AB", since a space is 0x20.
  if (!is_str(a) || !is_str(b) || a->slen != b->slen) return hc_bi_return(vm, k, empty());
  Val r = v_strbuf(a->slen);
  for (uint64_t i = 0; i < a->slen; i++) r.s[i] = (char)(a->s[i] ^ b->s[i]);
  return hc_bi_return(vm, k, r);
}

// A field is at most 6 bytes (48 bits), which a double holds exactly. The offset bound keeps the
// uint64 cast exact and keeps o + n from overflowing.
constexpr double RD_OFF_MAX = 9e15;
constexpr int FIELD_MAX = 6;

int bi_str_rd(Vm* vm, int k) {
  const Val* s = arg(vm, k, 0);
  double off = num(vm, k, 1), w = num(vm, k, 2);
  bool big = num(vm, k, 3) > 0.5;
  double r = 0;
  // A fractional width such as 6.5 fails the bound, and so does NaN.
  if (is_str(s) && off >= 0 && off < RD_OFF_MAX && w >= 1 && w <= FIELD_MAX) {
    uint64_t o = (uint64_t)off, n = (uint64_t)w;
    // The whole field must lie inside the string: offset 1 width 2 on two bytes gives 0.
    // Little-endian takes bytes from the last one down, so \x01\x02 reads 513 little-endian and
    // 258 big-endian.
    if (o + n <= s->slen)
      for (uint64_t i = 0; i < n; i++) r = r * 256 + bytes(s)[o + (big ? i : n - 1 - i)];
  }
  return hc_bi_return(vm, k, v_float(r));
}

int bi_str_wr(Vm* vm, int k) {
  double w = num(vm, k, 1);
  // Written as a negation so that NaN is refused too; 0 and 6.5 answer empty.
  if (!(w >= 1 && w <= FIELD_MAX)) return hc_bi_return(vm, k, empty());
  // Negative values pass as two's complement, so -1 at width 6 writes six \xff bytes.
  uint64_t v = (uint64_t)hc_to_i64(num(vm, k, 0));
  int n = (int)w;
  bool big = num(vm, k, 2) > 0.5;
  char out[FIELD_MAX];
  hc_int_bytes(v, n, big, out);
  return hc_bi_return(vm, k, v_strn(out, n));
}

Val str_of(const std::string& s) { return v_strn(s.data(), s.size()); }

int bi_html_text(Vm* vm, int k) {
  const Val* s = arg(vm, k, 0);
  if (!is_str(s)) return hc_bi_return(vm, k, empty());
  std::string out;
  // A flag above 0.5 selects HT_PRE, which keeps line breaks; otherwise HT_TEXT collapses
  // whitespace.
  hct_html_decode(bytes(s), s->slen, num(vm, k, 1) > 0.5 ? HT_PRE : HT_TEXT, out);
  return hc_bi_return(vm, k, str_of(out));
}

int bi_str_wrap(Vm* vm, int k) {
  const Val* s = arg(vm, k, 0);
  if (!is_str(s)) return hc_bi_return(vm, k, empty());
  // The width is clamped to at least WRAP_MIN; a huge width leaves the text unwrapped.
  long long w = hc_num_i(num(vm, k, 1), WRAP_MIN, HC_IDX_MAX);
  return hc_bi_return(vm, k, str_of(hct_str_wrap(bytes(s), s->slen, w)));
}

int bi_html_tree(Vm* vm, int k) {
  const Val* s = arg(vm, k, 0);
  // A non-string answers the same empty list that an empty page gives.
  if (!is_str(s)) return hc_bi_return(vm, k, v_list(hcl_new(0)));
  return hc_bi_return(vm, k, hct_html_tree(bytes(s), s->slen));
}

int bi_str_crc32(Vm* vm, int k) {
  const Val* s = arg(vm, k, 0);
  // "123456789" gives 3421780262, the usual CRC-32 check value; a non-string gives 0.
  return hc_bi_return(vm, k, v_float(is_str(s) ? hct_crc32(bytes(s), s->slen) : 0));
}

// Takes over a malloc'd buffer from the hct_fec_ functions, copies it into a string value and
// frees it. A null result means failure and answers empty.
Val take_buffer(uint8_t* p, size_t n) {
  if (!p) return empty();
  Val r = v_strn((const char*)p, n);
  free(p);
  return r;
}

// The range is signed, so negative counts reach the erasure code and are refused there rather than
// wrapping.
int64_t count_arg(double x) { return hc_num_i(x, -HC_IDX_MAX, HC_IDX_MAX); }

int bi_fec_repair(Vm* vm, int k) {
  const Val* d = arg(vm, k, 0);
  if (!is_str(d)) return hc_bi_return(vm, k, empty());
  size_t n = 0;
  uint8_t* p = hct_fec_repair(bytes(d), d->slen, count_arg(num(vm, k, 1)), count_arg(num(vm, k, 2)), &n);
  return hc_bi_return(vm, k, take_buffer(p, n));
}

int bi_fec_recover(Vm* vm, int k) {
  const Val *sh = arg(vm, k, 0), *idx = arg(vm, k, 1);
  if (!is_str(sh) || !is_str(idx)) return hc_bi_return(vm, k, empty());
  size_t n = 0;
  uint8_t* p = hct_fec_recover(bytes(sh), sh->slen, bytes(idx), idx->slen, count_arg(num(vm, k, 2)),
                               count_arg(num(vm, k, 3)), &n);
  return hc_bi_return(vm, k, take_buffer(p, n));
}

// Names this floor knows only by their count.
int bi_answer_empty(Vm* vm, int k) { return hc_bi_return(vm, k, empty()); }
int bi_answer_zero(Vm* vm, int k) { return hc_bi_return(vm, k, v_float(0)); }

// Lookup matches the name and a count between the least and most listed, so str_find with two
// arguments finds nothing.
const BiEntry TEXT[] = {
    {"str_find", 3, 3, bi_str_find},
    {"list_find", 3, 3, bi_list_find},
    {"str_lower", 1, 1, bi_str_lower},
    {"str_hex", 1, 1, bi_str_hex},
    {"str_unhex", 1, 1, bi_str_unhex},
    {"str_byte", 1, 1, bi_str_byte},
    {"str_xor", 2, 2, bi_str_xor},
    {"str_rd", 4, 4, bi_str_rd},
    {"str_wr", 3, 3, bi_str_wr},
    {"html_text", 2, 2, bi_html_text},
    {"str_wrap", 2, 2, bi_str_wrap},
    {"html_tree", 1, 1, bi_html_tree},
    {"str_crc32", 1, 1, bi_str_crc32},
    {"fec_repair", 3, 3, bi_fec_repair},
    {"fec_recover", 4, 4, bi_fec_recover},
};

// Each of these answers an empty string whatever its arguments.
const BiEntry CRYPTO[] = {
    {"rand_bytes", 1, 1, bi_answer_empty},
    {"x25519_pub", 1, 1, bi_answer_empty},
    {"x25519_shared", 2, 2, bi_answer_empty},
    {"hmac_sha256", 2, 2, bi_answer_empty},
    {"hkdf_sha256", 4, 4, bi_answer_empty},
    {"aead_seal", 4, 4, bi_answer_empty},
    {"aead_open", 4, 4, bi_answer_empty},
    {"fec_search", 6, 6, bi_answer_empty},
    {"xts_crypt", 4, 4, bi_answer_empty},
    {"hmac_sha1", 2, 2, bi_answer_empty},
    {"pbkdf2_sha1", 4, 4, bi_answer_empty},
    {"aes_ecb", 3, 3, bi_answer_empty},
    {"ccm_crypt", 5, 5, bi_answer_empty},
};

// Handles and statuses answer 0; the byte-returning calls answer empty.
const BiEntry TLS[] = {
    {"tls_trust", 1, 1, bi_answer_zero},
    {"tls_new", 2, 2, bi_answer_zero},
    {"tls_feed", 2, 2, bi_answer_zero},
    {"tls_out", 1, 1, bi_answer_empty},
    {"tls_write", 2, 2, bi_answer_zero},
    {"tls_read", 2, 2, bi_answer_empty},
    {"tls_status", 1, 1, bi_answer_zero},
    {"tls_error", 1, 1, bi_answer_zero},
    {"tls_flush", 1, 1, bi_answer_zero},
    {"tls_shut", 1, 1, bi_answer_zero},
    {"tls_free", 1, 1, bi_answer_zero},
};

}  // namespace

const BiFamily bi_text_family = bi_family("text", TEXT);
const BiFamily bi_crypto_family = bi_family("crypto", CRYPTO);
const BiFamily bi_tls_family = bi_family("tls", TLS);

// Each node becomes a six-item list: kind, name, parent index, end, attribute name/value pairs,
// and text. Only HT_TEXTNODE carries text, sliced from the source bytes at text_off for text_len;
// other nodes get an empty string.
Val hct_html_tree(const uint8_t* s, size_t n) {
  std::vector<HtNode> nodes = hct_html_nodes(s, n);
  List* out = hcl_new(4);
  for (const HtNode& nd : nodes) {
    List* node = hcl_new(6);
    hcl_push(node, v_float(nd.kind));
    hcl_push(node, v_strn(nd.name.data(), nd.name.size()));
    hcl_push(node, v_float((double)nd.parent));
    hcl_push(node, v_float((double)nd.end));
    List* attrs = hcl_new(nd.attrs.size());
    for (const HtAttr& a : nd.attrs) {
      List* pair = hcl_new(2);
      hcl_push(pair, v_strn(a.name.data(), a.name.size()));
      hcl_push(pair, v_strn(a.value.data(), a.value.size()));
      hcl_push(attrs, v_list(pair));
    }
    hcl_push(node, v_list(attrs));
    hcl_push(node, nd.kind == HT_TEXTNODE ? v_strn((const char*)s + nd.text_off, nd.text_len) : v_strn("", 0));
    hcl_push(out, v_list(node));
  }
  return v_list(out);
}
