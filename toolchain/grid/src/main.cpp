// vextral-grid: the circuit-grid engine that the driver starts for every circuit command.
#include <pthread.h>

#include <cstdio>

#include "cli.hpp"

namespace {

// Circuit sources nest blocks and tool calls as deep as their authors write them; the verb runs
// on a thread whose stack is large enough for any source that fits in memory.
constexpr std::size_t VERB_STACK = std::size_t{512} << 20;

struct Job {
    grid_cli::Args argv;
    int status = 3;
};

void* run_job(void* p) {
    auto* job = static_cast<Job*>(p);
    job->status = grid_cli::run_engine(job->argv);
    return nullptr;
}

// A status outside 0..255 keeps its low byte, and one whose low byte is 0 still reads as failure.
int exit_status(int s) {
    if (s >= 0 && s <= 255) return s;
    return (s & 0xFF) ? (s & 0xFF) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    Job job;
    for (int i = 1; i < argc; ++i) job.argv.emplace_back(argv[i]);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, VERB_STACK);
    pthread_t thread;
    if (pthread_create(&thread, &attr, run_job, &job) == 0) pthread_join(thread, nullptr);
    else run_job(&job);  // no room for a big stack: run here
    pthread_attr_destroy(&attr);
    std::fflush(stdout);
    return exit_status(job.status);
}
