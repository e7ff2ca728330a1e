#pragma once
// A file system of a test's own: an image on a loop device (or a tmpfs), mounted in a temporary folder, with
// the ways a disk fails: full, out of inodes, read-only, shut down. Only root can mount one; elsewhere, or
// when a tool or the kernel lacks the file system, `unavailable` says why, and the test skips.
//
// The mounts live in a mount namespace of the test process's own, so the kernel takes them and their loop
// devices down with the process however it ends.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace testing_support {

enum class FileSystem {
  ext4_1k,  // 1 KiB blocks, what mkfs gives an ext4 under 512 MiB: a 4 KiB page of a mapped file spans four
  ext4_4k,
  xfs,      // at least 300 MiB; a few thousand inodes
  btrfs,    // at least about 110 MiB; copy-on-write, so rewriting a block takes a new one
  tmpfs,
};

const char* name_of(FileSystem type);

class SmallDisk {
 public:
  explicit SmallDisk(std::uint64_t mebibytes = 16, FileSystem type = FileSystem::ext4_1k);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Empty when the disk is mounted; otherwise what failed.
  const std::string& unavailable() const { return unavailable_; }
  const std::filesystem::path& root() const { return mount_; }

  // Takes every free byte but `left` with a filler file: the bulk allocated at once, the rest written until
  // the disk takes no further byte.
  void fill(std::uint64_t left = 0);
  // Creates empty files until the file system has no inode left (btrfs has no such limit).
  void use_up_inodes();
  // Deletes the filler and the files that took the inodes.
  void unfill();

  // Mounts it again in place, read-only or read-write.
  void remount(bool read_only);
  // The shutdown of ext4 and xfs: from now on every read and write on it fails with EIO, and nothing more
  // reaches the image.
  void shut_down();
  // An error of ext4 itself: mounted errors=remount-ro, as Debian mounts its disks, it turns read-only.
  void fail_to_read_only();
  // Unmounts it and mounts the image afresh, as a restart of the machine does after a shutdown.
  void mount_again();

 private:
  std::string mount();

  FileSystem type_;
  std::uint64_t mebibytes_;
  TempDir dir_;
  std::filesystem::path image_;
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
