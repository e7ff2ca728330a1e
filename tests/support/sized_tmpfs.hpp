#pragma once
// A tmpfs of a given size mounted on a folder for the life of the object: a small disk of a test's own.
// Mounting needs root; where it fails, `error` says why and nothing is mounted.
#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace testing_support {

class SizedTmpfs {
 public:
  SizedTmpfs(std::filesystem::path at, std::uint64_t bytes) : at_(std::move(at)) {
    std::error_code ec;
    std::filesystem::create_directories(at_, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (ec)
      error_ = ec.message();
    else if (::mount("vorlek-test", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      error_ = std::strerror(errno);
  }
  ~SizedTmpfs() {
    if (mounted()) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SizedTmpfs(const SizedTmpfs&) = delete;
  SizedTmpfs& operator=(const SizedTmpfs&) = delete;

  bool mounted() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path at_;
  std::string error_;
};

}  // namespace testing_support
