#pragma once
// Small JSON writers of the command replies: the sync problems as a field of a reply, and file paths,
// which must be UTF-8 to be written at all.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "till/sync_problems.hpp"

namespace commands {

// "path contains invalid UTF-8 characters": the command answers it as its rejection.
struct WriteError {
  std::string message;
  bool operator==(const WriteError&) const = default;
};

// The members of one reply object as compact JSON text, appended to `out` after the opening "{" that the
// caller wrote; each field puts the "," before itself unless it is the first.
class ReplyObject {
 public:
  explicit ReplyObject(std::string& out) : out_(out) {}

  // Writes `"name":` (after a "," unless it is the first member); the value follows.
  void key(std::string_view name);
  std::string& out() { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

// The field "recent_rejections" of the sync status reply: the list as SyncProblem::serialize writes it.
void write_recent_rejections(ReplyObject& reply, std::span<const screen_ops::SyncProblem> problems);

// The field `name` with the path as a JSON string; nothing is written for a path that is not UTF-8.
std::expected<void, WriteError> path_text(ReplyObject& reply, std::string_view name,
                                          const std::filesystem::path& path);

// The whole reply of the diagnostics bundle: the path as one JSON string.
std::expected<std::string, WriteError> path_text_in_bundle(const std::filesystem::path& path);

}  // namespace commands
