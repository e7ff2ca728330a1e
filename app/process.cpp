#include "app/process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spdlog/spdlog.h>
#include <system_error>

namespace app::process {

namespace fs = std::filesystem;

namespace {

fs::path& noted() {
  static fs::path file;
  return file;
}

}  // namespace

void note_program_file() {
  std::error_code ec;
  fs::path file = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) noted() = std::move(file);
}

const fs::path& program_file() { return noted(); }

void exit(int code) {
  if (auto logger = spdlog::default_logger()) logger->flush();
  std::_Exit(code);
}

std::string restart() {
  if (program_file().empty()) return "the program file is not known";
  return restart_as(program_file());
}

std::string restart_as(const fs::path& program) {
  if (auto logger = spdlog::default_logger()) logger->flush();
  const std::string path = program.string();
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  return "could not start " + path + " again: " + std::strerror(errno);
}

}  // namespace app::process
