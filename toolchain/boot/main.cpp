// hch: the floor. The interpreter runs on a thread with a 16 MiB stack.
#include "hc_entry.h"
#include "hc_out.h"
#include "platform.h"

namespace {
struct Args { int argc; char** argv; };
int run(void* p) {
  Args* a = (Args*)p;
  return hc_main(a->argc, a->argv);
}
}  // namespace

int main(int argc, char** argv) {
  Args a{argc, argv};
  int status = plat_run_big_stack(run, &a, 16u << 20);
  out_flush();
  return plat_exit_status(status);
}
