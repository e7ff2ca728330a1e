/*
 * Writes pieces of JSON replies into a text the caller owns. Commas are tracked by ReplyObject,
 * and paths are checked before they are written.
 */
#include "commands/status_json.hpp"

#include <utility>

#include "records/record_json.hpp"
#include "records/utf8_text.hpp"

namespace commands {
namespace {

constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

std::expected<std::string, WriteError> utf8_path(const std::filesystem::path& path) {
  std::string bytes = path.string();
  if (!utf8::is_valid(bytes)) return std::unexpected(WriteError{std::string(kPathNotUtf8)});
  return bytes;
}

}  // namespace

void ReplyObject::key(std::string_view name) {
  // After the caller's "{", key("a") appends "a": and a later key("b") appends ,"b": with the
  // comma in front. The caller must write a value between the two.
  if (!first_) out_ += ',';
  first_ = false;
  json::write_string(out_, name);
  out_ += ':';
}

void write_recent_rejections(ReplyObject& reply, std::span<const screen_ops::SyncProblem> problems) {
  reply.key("recent_rejections");
  screen_ops::SyncProblem::serialize(problems, reply.out());
}

std::expected<void, WriteError> path_text(ReplyObject& reply, std::string_view name,
                                          const std::filesystem::path& path) {
  // Checked before the key is written, so a refused path leaves no key without a value in the
  // reply.
  auto text = utf8_path(path);
  if (!text) return std::unexpected(std::move(text.error()));
  reply.key(name);
  json::write_string(reply.out(), *text);
  return {};
}

std::expected<std::string, WriteError> path_text_in_bundle(const std::filesystem::path& path) {
  auto text = utf8_path(path);
  if (!text) return std::unexpected(std::move(text.error()));
  std::string out;
  json::write_string(out, *text);
  return out;
}

}  // namespace commands
