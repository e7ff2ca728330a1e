#pragma once
// The headless driver run once as a process on a data folder, its whole input given at the start.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

struct DriverRun {
  int exit_code = -1;              // -1 when a signal ended it
  int signal = 0;                  // the signal that ended it; 0 when it exited
  std::vector<std::string> lines;  // stdout
  std::string log;                 // stderr
};

inline std::string whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the driver on `data` with the workers and the log files off and `options` added; the lines are its
// whole input. Its input and output files go in `work`.
inline DriverRun run_driver_once(const std::filesystem::path& data, const std::vector<std::string>& input,
                                 const std::filesystem::path& work, const std::vector<std::string>& options) {
  {
    std::ofstream in(work / "in.txt", std::ios::binary);
    for (const auto& line : input) in << line << "\n";
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, (work / "in.txt").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, (work / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, (work / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {VORLEK_TILL_DRIVER, data.string(), "--no-workers", "--no-log-files"};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  DriverRun run;
  if (posix_spawn(&pid, VORLEK_TILL_DRIVER, &files, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&files);
  std::istringstream out(whole_file(work / "out.txt"));
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  run.log = whole_file(work / "err.txt");
  return run;
}

}  // namespace testing_support
