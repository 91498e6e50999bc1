// Prints the floor's builtin table, one "name/count" line an entry and count, in dispatch order
// (an open count range prints "name/kmin+"). The compiler's own list of builtin names is checked
// against this listing.
#include <cstdio>

#include "hc_builtin.h"

int main() {
  hc_builtin_each(
      [](const BiEntry* e, void*) {
        if (e->kmax - e->kmin > 8) {
          printf("%s/%d+\n", e->name, e->kmin);
          return;
        }
        for (int k = e->kmin; k <= e->kmax; k++) printf("%s/%d\n", e->name, k);
      },
      nullptr);
  return 0;
}
