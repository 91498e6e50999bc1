// The interpreter's thread with a large stack (the floor's main thread has 16 MiB, and machine
// code it calls may use 2 MiB below the point of the call).
#include <pthread.h>

#include "platform.h"

namespace {
struct Job { int (*fn)(void*); void* arg; int result; };
void* trampoline(void* p) {
  Job* j = (Job*)p;
  j->result = j->fn(j->arg);
  return nullptr;
}
}  // namespace

int plat_run_big_stack(int (*fn)(void*), void* arg, size_t stack_bytes) {
  Job job{fn, arg, 0};
  pthread_attr_t attr;
  pthread_t t;
  bool made = pthread_attr_init(&attr) == 0;
  if (made && pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
      pthread_create(&t, &attr, trampoline, &job) == 0) {
    pthread_attr_destroy(&attr);
    pthread_join(t, nullptr);
    return job.result;
  }
  if (made) pthread_attr_destroy(&attr);
  return fn(arg);
}
