// The batch runs through the program itself: stopping a pulse on a large grid with signals.
#include "pulse.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A chain of buffers long enough that a batch of sweeps takes a noticeable while.
std::string chain_grid(int n) {
    std::string s = "[wires]\n0\tin\thigh\t0\t0\n";
    for (int i = 1; i <= n; ++i) s += std::to_string(i) + "\tw" + std::to_string(i) + "\tsw:" + std::to_string(i - 1) + "\t" + (i < n ? std::to_string(i) : "-") + "\t0\n";
    s += "[switches]\n";
    for (int i = 0; i < n; ++i) s += std::to_string(i) + "\tb" + std::to_string(i) + "\tor\t" + std::to_string(i) + "\t" + std::to_string(i + 1) + "\n";
    s += "[outputs]\n" + std::to_string(n) + "\tend\n";
    return s;
}

struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;
};

Child start_pulse(const std::string& file, const char* batches, const char* sweeps) {
    int o[2], e[2];
    EXPECT_EQ(::pipe(o), 0);
    EXPECT_EQ(::pipe(e), 0);
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
        // Whatever the test runner blocked, the program gets its signals.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(o[1], 1);
        ::dup2(e[1], 2);
        ::close(o[0]); ::close(e[0]);
        ::execl(VX_GRID_PROGRAM, VX_GRID_PROGRAM, "pulse", file.c_str(), batches, sweeps, nullptr);
        ::_exit(127);
    }
    ::close(o[1]);
    ::close(e[1]);
    c.out = o[0];
    c.err = e[0];
    return c;
}

// Reads until the text holds `lines` line feeds or the pipe ends.
std::string read_lines(int fd, int lines) {
    std::string s;
    char ch;
    while (std::count(s.begin(), s.end(), '\n') < lines && ::read(fd, &ch, 1) == 1) s += ch;
    return s;
}

std::string read_all(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, std::size_t(n));
    return s;
}

// Sends the signal to the child, or to each of its threads at once, every 100 ms until the child
// ends (a signal that arrives while the last one is still pending merges with it); answers the
// exit status, or -1 after two minutes, a bound that only a hung child reaches.
int signal_until_exit(pid_t pid, int sig, bool every_thread = false) {
    for (int i = 0; i < 1200; ++i) {
        if (!every_thread) {
            ::kill(pid, sig);
        } else if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
            std::vector<pid_t> tids;
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::stol(e->d_name)));
            ::closedir(d);
            for (pid_t t : tids) ::syscall(SYS_tgkill, pid, t, sig);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int status;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

class PulseSignals : public testing::Test {
protected:
    std::string file = testing::TempDir() + "pulse_chain_" + std::to_string(::getpid()) + ".kgrid";
    void TearDown() override { ::unlink(file.c_str()); }
    void SetUp() override { std::ofstream(file) << chain_grid(10000); }
};

// Ctrl+C, or SIGTERM alike, stops the run before its next batch.
TEST_F(PulseSignals, FirstSignalStopsBeforeTheNextBatch) {
  for (int sig : {SIGINT, SIGTERM}) {
    Child c = start_pulse(file, "1000000000", "50");
    std::string out = read_lines(c.out, 2);  // the header and batch 0
    ASSERT_TRUE(out.starts_with("PULSE: unnamed  (10000 switches, 10001 wires)")) << out;
    ::kill(c.pid, sig);
    int status;
    ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string err = read_all(c.err);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(err, m, std::regex("  \\[pulse\\] stopped at batch (\\d+) \\((\\d+) sweeps\\)\n"))) << err;
    EXPECT_EQ(std::stoull(m[2]), 50 * std::stoull(m[1]));
    // Every finished batch printed its line before the stop.
    out += read_all(c.out);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + std::stol(m[1]));
    ::close(c.out);
    ::close(c.err);
  }
}

// A batch that would take practically forever: the second Ctrl+C ends it at once.
TEST_F(PulseSignals, SecondCtrlCEndsABatchAtOnce) {
    Child c = start_pulse(file, "3", "18446744073709551615");
    ASSERT_TRUE(read_lines(c.out, 1).starts_with("PULSE: "));
    EXPECT_EQ(signal_until_exit(c.pid, SIGINT), 0);
    std::string err = read_all(c.err);
    EXPECT_TRUE(std::regex_match(err, std::regex("  \\[pulse\\] stopped at batch 0 \\(\\d+ sweeps\\)\n"))) << err;
    EXPECT_EQ(read_all(c.out), "");
}

TEST_F(PulseSignals, SecondTermEndsABatchAtOnce) {
    Child c = start_pulse(file, "3", "18446744073709551615");
    ASSERT_TRUE(read_lines(c.out, 1).starts_with("PULSE: "));
    EXPECT_EQ(signal_until_exit(c.pid, SIGTERM), 0);
    std::string err = read_all(c.err);
    EXPECT_TRUE(std::regex_match(err, std::regex("  \\[pulse\\] stopped at batch 0 \\(\\d+ sweeps\\)\n"))) << err;
}

// One stop line, however the signals fall: a second signal that reaches both of the program's
// threads at once (the verb runs on a thread of its own), or that arrives while the loop is
// already stopping before batch 0, does not print another. Several runs, as these meetings
// happen only now and then.
TEST_F(PulseSignals, SecondSignalOnEveryThreadPrintsOneStopLine) {
    for (int run = 0; run < 6; ++run) {
        Child c = start_pulse(file, "3", "18446744073709551615");
        ASSERT_TRUE(read_lines(c.out, 1).starts_with("PULSE: "));
        ::kill(c.pid, SIGTERM);
        EXPECT_EQ(signal_until_exit(c.pid, SIGTERM, true), 0);
        std::string err = read_all(c.err);
        EXPECT_TRUE(std::regex_match(err, std::regex("  \\[pulse\\] stopped at batch 0 \\(\\d+ sweeps\\)\n"))) << err;
        ::close(c.out);
        ::close(c.err);
    }
}

TEST(PulseArgs, CountsAndPerturbation) {
    using grid_cli::count_arg;
    grid_cli::Args a = {"f", "+7", "-5", "18446744073709551616", "", "18446744073709551615"};
    EXPECT_EQ(count_arg(a, 1, 10), 7u);
    EXPECT_EQ(count_arg(a, 2, 10), 10u);
    EXPECT_EQ(count_arg(a, 3, 10), 10u);
    EXPECT_EQ(count_arg(a, 4, 10), 10u);
    EXPECT_EQ(count_arg(a, 5, 10), 18446744073709551615u);
    EXPECT_EQ(count_arg(a, 9, 4), 4u);
    auto p = [](grid_cli::Args args) { return grid_cli::perturbation_arg(args); };
    EXPECT_FALSE(p({"f"}));
    auto kick = p({"f", "--perturb"});
    EXPECT_EQ(kick->label, "KICK");
    EXPECT_EQ(kick->every, 10u);
    EXPECT_EQ(kick->hold, 2u);
    auto commas = p({"f", "--perturb", ",0,3,9", "5"});
    EXPECT_EQ(commas->label, "");
    EXPECT_EQ(commas->every, 1u);
    EXPECT_EQ(commas->hold, 3u);
    auto spaced = p({"f", "--perturb", "k", "4"});
    EXPECT_EQ(spaced->label, "k");
    EXPECT_EQ(spaced->every, 4u);
    EXPECT_EQ(spaced->hold, 2u);
}

}  // namespace
