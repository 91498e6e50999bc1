// Exit statuses: Windows statuses are 32 bits, Linux keeps the low byte.
#include "platform.h"

int plat_exit_status(long long status) {
  int low = (int)(status & 0xFF);
  if (status != 0 && low == 0) return 1;
  return low;
}
