/*
 * Runs the backup restore on the core and words both outcomes as JSON. A success is written
 * straight to text, while a failure becomes a command error that also tells which database the
 * till is left with.
 */
#include "commands/restore_commands.hpp"

#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/arguments.hpp"
#include "commands/status_json.hpp"
#include "records/record_json.hpp"
#include "records/utf8_text.hpp"

namespace commands {

namespace {

// An empty path stands for no file and becomes null. Other paths go through utf8::lossy because
// the JSON library throws when it dumps a string that is not valid UTF-8.
nlohmann::json path_or_null(const std::filesystem::path& path) {
  return path.empty() ? nlohmann::json(nullptr) : nlohmann::json(utf8::lossy(path.string()));
}

// The backup case is tested first, so it wins when both fields are set. With neither set, nothing
// was replaced and the live store is still in place.
nlohmann::json store_in_place(const maintenance::RestoreFailure& failure) {
  if (const auto& restored = failure.backup_in_place) {
    const auto& unsynced = restored->unsynced_entries_in_damaged_file;
    return {{"store_in_place", "backup"},
            {"restored_from", path_or_null(restored->restored_from)},
            {"backup_taken_at", restored->backup_taken_at},
            {"damaged_copy", path_or_null(restored->damaged_copy)},
            {"unsynced_entries_in_damaged_file", unsynced ? nlohmann::json(*unsynced) : nlohmann::json(nullptr)}};
  }
  if (failure.live_set_aside) return {{"store_in_place", "none"}, {"damaged_copy", path_or_null(*failure.live_set_aside)}};
  return {{"store_in_place", "live"}};
}

}  // namespace

void restore_latest_backup(Call call) {
  auto approval = call.arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  std::move(call).run_on_core(
      [approval = std::move(*approval)](till::Till& till) { return maintenance::restore_latest_backup(till, approval); },
      [](const maintenance::BackupRestoreResult& restored) { return restored_backup_json(restored); },
      [](maintenance::RestoreFailure failure) { return restore_refusal(std::move(failure)); });
}

CommandError restore_refusal(maintenance::RestoreFailure failure) {
  // Must be taken before the next line, which moves the failure away together with the paths read
  // here.
  nlohmann::json store = store_in_place(failure);
  CommandError refusal = CommandError::from_pos_error(std::move(failure));
  // A key can only be added to an object; a detail of another kind is left as it is, and the
  // answer then goes out without "restore".
  if (refusal.detail.is_object()) refusal.detail["restore"] = std::move(store);
  return refusal;
}

std::string restored_backup_json(const maintenance::BackupRestoreResult& restored) {
  std::string out = "{";
  ReplyObject reply(out);
  reply.key("restored_from");
  json::write_string(out, utf8::lossy(restored.restored_from.string()));
  reply.key("backup_taken_at");
  out += std::to_string(restored.backup_taken_at);
  reply.key("damaged_copy");
  json::write_string(out, utf8::lossy(restored.damaged_copy.string()));
  reply.key("unsynced_entries_in_damaged_file");
  // An absent count is written as null, which keeps "not counted" apart from a counted 0.
  out += restored.unsynced_entries_in_damaged_file ? std::to_string(*restored.unsynced_entries_in_damaged_file)
                                                    : std::string("null");
  out += '}';
  return out;
}

}  // namespace commands
