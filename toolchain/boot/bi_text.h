// Text builtins (search, case, hex, bytes, HTML text, wrapping, HTML tree, CRC-32, erasure code)
// and the cryptographic and TLS names, which this floor knows only by name and count.
#pragma once
#include "hc_builtin.h"

extern const BiFamily bi_text_family;
extern const BiFamily bi_crypto_family;
extern const BiFamily bi_tls_family;

// The node list of a page (see hc_html.h): a new list value the caller owns.
Val hct_html_tree(const uint8_t* s, size_t n);
