// A throw-away kit for the driver's tests: bin/vextral (a link to the built driver), bin/hch (the
// stand-in floor) and seed/compiler.hc, a work folder to run in and a private TMPDIR.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

struct Ran {
  int status;
  std::string out, err;
};

struct TestKit {
  std::string root, work, tmp;
  explicit TestKit(bool with_floor = true, bool with_seed = true);
  ~TestKit();
  std::string driver() const { return root + "/bin/vextral"; }
  // Runs the driver in the work folder. env entries "NAME=value" add, "NAME" alone removes.
  Ran run(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  // Starts the driver with standard output into a pipe (*out_fd) and error into /dev/null.
  pid_t spawn(const std::vector<std::string>& args, int* out_fd);
  void write(const std::string& rel, const std::string& text) const;
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;
  // Whether the driver left anything in its temporary folder.
  bool tmp_empty() const;
};

// Runs any program (argv[0] a path) and captures both streams.
Ran run_capture(const std::vector<std::string>& argv, const std::string& cwd,
                const std::vector<std::string>& env = {});

// Waits up to two seconds for a process to end; a zombie counts as ended (only its reaper waits).
bool process_gone(pid_t pid);
