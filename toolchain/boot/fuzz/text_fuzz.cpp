// libFuzzer target for the byte algorithms of the text builtins: HTML text, word wrap, the HTML
// tree builder and the erasure code. The first byte picks the routine and its small arguments.
// Built by hand (see ../README.md, "Fuzzing"); crash inputs found go into the unit tests.
#include <cstdlib>
#include <cstring>

#include "../erasure.h"
#include "../hc_html.h"
#include "../hc_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t sel = data[0], arg = data[1];
  const uint8_t* s = data + 2;
  const size_t n = size - 2;
  switch (sel % 5) {
    case 0: {
      std::string out;
      hct_html_decode(s, n, (HtMode)(arg % 3), out);
      if (out.size() > 3 * n + 8) abort();
      break;
    }
    case 1: {
      std::string out = hct_str_wrap(s, n, (long long)arg - 8);
      if (out.size() > 2 * n + 16) abort();
      break;
    }
    case 2: {
      std::vector<HtNode> nd = hct_html_nodes(s, n);
      for (size_t i = 0; i < nd.size(); i++)
        if (nd[i].parent >= (int64_t)i || nd[i].end <= (int64_t)i || nd[i].end > (int64_t)nd.size()) abort();
      break;
    }
    case 3: {
      size_t on = 0;
      uint8_t* p = hct_fec_repair(s, n, arg % 8, (arg >> 3) % 8, &on);
      free(p);
      break;
    }
    case 4: {
      // idx is the first k bytes, the shards follow.
      long long k = arg % 8, m = (arg >> 3) % 8;
      if ((long long)n < k) return 0;
      size_t on = 0;
      uint8_t* p = hct_fec_recover(s + k, n - k, s, k, k, m, &on);
      free(p);
      break;
    }
  }
  return 0;
}
