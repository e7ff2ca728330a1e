#pragma once
// A file system of a test's own: an ext4 image on a loop device, mounted in a temporary folder. Only root
// can mount one; elsewhere `unavailable` says why, and the test skips.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace testing_support {

class SmallDisk {
 public:
  // ext4 with 1 KiB blocks, what mkfs gives a file system under 512 MiB: a 4 KiB page of a mapped file then
  // spans four blocks. btrfs writes each change of a file to new blocks; xfs takes no less than 300 MiB.
  enum class Kind { ext4, btrfs, xfs };

  explicit SmallDisk(std::uint64_t mebibytes = 16, Kind kind = Kind::ext4);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Empty when the disk is mounted; otherwise what failed.
  const std::string& unavailable() const { return unavailable_; }
  const std::filesystem::path& root() const { return mount_; }

  // Writes a filler file until the disk takes no further byte, then gives `left` bytes of it back.
  void fill(std::uint64_t left = 0);
  // Deletes the filler.
  void unfill();
  // Makes empty files until no inode is left, with room to spare; gives them back.
  void use_up_inodes();
  void give_inodes_back();
  // Mounts the disk again read-only, or writable.
  void remount(bool read_only);
  // From now on every call on the disk fails with EIO, as after a fatal error of the file system (the ext4
  // and xfs shutdown), until it is mounted anew, which replays its journal.
  void shut_down();
  void mount_anew();

 private:
  TempDir dir_;
  std::filesystem::path mount_;
  std::string unavailable_;
};

// Runs `body` in a child process, where a signal of a full disk ends only the child: the child's exit code, or
// 128 and the signal that ended it.
int in_child(const std::function<int()>& body);
// The same for a body that answers a text: that text, or "ended by <signal>" / "exited <code>".
std::string answer_in_child(const std::function<std::string()>& body);

// What a start that crashed on a full disk leaves as the log's index: 32 KiB with one byte written at the end
// of each 4 KiB page, the rest holes.
void write_crashed_start_index(const std::filesystem::path& index);

}  // namespace testing_support
