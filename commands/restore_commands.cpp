#include "commands/restore_commands.hpp"

#include <utility>

#include "commands/arguments.hpp"
#include "commands/status_json.hpp"
#include "records/record_json.hpp"
#include "records/utf8_text.hpp"

namespace commands {

void restore_latest_backup(Call call) {
  auto approval = call.arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  std::move(call).run_on_core(
      [approval = std::move(*approval)](till::Till& till) { return maintenance::restore_latest_backup(till, approval); },
      [](const maintenance::BackupRestoreResult& restored) { return restored_backup_json(restored); });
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
  out += restored.unsynced_entries_in_damaged_file ? std::to_string(*restored.unsynced_entries_in_damaged_file)
                                                    : std::string("null");
  out += '}';
  return out;
}

}  // namespace commands
