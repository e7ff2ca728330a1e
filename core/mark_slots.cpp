/*
 * Keeps the counter marks in two small slot files beside the counters file, each holding a
 * sequence number and a checksum. MarkSlots::read finds the newest valid slot and aims the next
 * write at the other one, so a write that breaks off leaves the newest record intact. write() then
 * swaps the two after each success. Callers must therefore read() before they write(), and
 * load_kept_marks combines the slots with the counters file itself.
 */
#include "core/mark_slots.hpp"

#include <zlib.h>

#include <cstdio>
#include <span>
#include <vector>

#include "platform/files.hpp"
#include "records/record_json.hpp"

namespace database {
namespace {

// What the check covers: the record up to the check member.
struct SlotBody {
  std::int64_t next_receipt = 0;
  std::int64_t next_device_seq = 0;
  std::int64_t next_return = 0;
  std::int64_t seq = 0;
};

// The record as read back, with the check still as text; parse_mark_slot compares it before the
// numbers are used.
struct SlotRead {
  std::int64_t next_receipt = 0;
  std::int64_t next_device_seq = 0;
  std::int64_t next_return = 0;
  std::int64_t seq = 0;
  std::string check;
};

}  // namespace
}  // namespace database

// A specialisation has to stand in a namespace that encloses json's, so namespace database is
// closed before the two tables and opened again after them.
template <>
struct json::Table<database::SlotBody> {
  static constexpr std::string_view name = "struct SlotBody";
  static constexpr auto fields = std::tuple{
      json::field("next_receipt", &database::SlotBody::next_receipt),
      json::field("next_device_seq", &database::SlotBody::next_device_seq),
      json::field("next_return", &database::SlotBody::next_return),
      json::field("seq", &database::SlotBody::seq),
  };
};

template <>
struct json::Table<database::SlotRead> {
  static constexpr std::string_view name = "struct SlotRead";
  static constexpr auto fields = std::tuple{
      json::field("next_receipt", &database::SlotRead::next_receipt),
      json::field("next_device_seq", &database::SlotRead::next_device_seq),
      json::field("next_return", &database::SlotRead::next_return),
      json::field("seq", &database::SlotRead::seq),
      json::field("check", &database::SlotRead::check),
  };
};

namespace database {
namespace {

constexpr std::string_view kCheckKey = R"(,"check":")";

// CRC-32 as eight lowercase hex digits with leading zeros: "123456789" gives "cbf43926". The fixed
// width keeps the record's length predictable.
std::string check_of(std::string_view body) {
  const auto crc = ::crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(crc & 0xffffffffUL));
  return hex;
}

std::optional<MarkSlotRecord> read_slot(const std::filesystem::path& path) {
  auto bytes = platform::files::read_file(path);
  // A file that cannot be read and one that is not there look the same here; unreadable_marks
  // tells them apart.
  if (!bytes || !*bytes) return std::nullopt;
  const auto& content = **bytes;
  return parse_mark_slot(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

}  // namespace

// "counters.json" gives "counters.slot1" and "counters.slot2" in the same folder.
std::array<std::filesystem::path, 2> mark_slot_paths(const std::filesystem::path& counters_file) {
  return {std::filesystem::path(counters_file).replace_extension("slot1"),
          std::filesystem::path(counters_file).replace_extension("slot2")};
}

std::string mark_slot_text(const CounterMarks& marks, std::int64_t seq) {
  // The check is computed over this exact text, from the opening brace to the last number, before
  // the check member is added.
  std::string text = json::to_text(SlotBody{marks.next_receipt, marks.next_device_seq, marks.next_return, seq});
  text.pop_back();  // the closing brace; the check member follows
  text += std::string(kCheckKey) + check_of(text) + "\"}";
  // At most 157 bytes even with four 20-character numbers, so the padding never cuts the record.
  text.resize(kMarkSlotSize - 1, ' ');
  text += '\n';
  return text;
}

std::optional<MarkSlotRecord> parse_mark_slot(std::string_view text) {
  // Splits the text where mark_slot_text joined it, so the check covers the same bytes again; the
  // padding after the record takes no part in it.
  const auto at = text.rfind(kCheckKey);
  if (at == std::string_view::npos || !text.starts_with('{')) return std::nullopt;
  auto read = json::from_text<SlotRead>(text);
  // A record that was only half overwritten fails here and counts as no record, which leaves the
  // other slot to be used.
  if (!read || read->check != check_of(text.substr(0, at))) return std::nullopt;
  return MarkSlotRecord{{read->next_receipt, read->next_device_seq, read->next_return}, read->seq};
}

std::optional<CounterMarks> load_kept_marks(const std::filesystem::path& counters_file) {
  const std::optional<CounterMarks> file = load_counter_marks(counters_file);
  const std::optional<CounterMarks> slot = MarkSlots::read(counters_file).newest();
  // Either side may lag behind the other, so neither simply wins. With only one present that one
  // is taken, and with none the result is empty.
  if (file && slot) return highest(*file, *slot);
  return file ? file : slot;
}

std::optional<MarksFileError> unreadable_marks(const std::filesystem::path& counters_file) {
  const auto slots = mark_slot_paths(counters_file);
  for (const auto& path : {counters_file, slots[0], slots[1]}) {
    auto bytes = platform::files::read_file(path);
    // Only a failed read is reported, and only the first one; a read that succeeds without content
    // is no error, nor is a damaged record.
    if (!bytes) return MarksFileError{path, std::move(bytes.error())};
  }
  return std::nullopt;
}

MarkSlots MarkSlots::read(const std::filesystem::path& counters_file) {
  MarkSlots slots;
  slots.paths_ = mark_slot_paths(counters_file);
  const std::array records{read_slot(slots.paths_[0]), read_slot(slots.paths_[1])};
  for (std::size_t i = 0; i < records.size(); ++i) {
    // With seq 7 in the first slot and 8 in the second, the second wins and next_ becomes 0, so
    // seq 9 overwrites the older record. If just one slot is valid, the next write goes to the
    // other. On equal numbers the first slot stays.
    if (!records[i] || (slots.newest_ && records[i]->seq <= slots.seq_)) continue;
    slots.newest_ = records[i]->marks;
    slots.seq_ = records[i]->seq;
    slots.next_ = 1 - i;
  }
  return slots;
}

std::expected<void, MarksFileError> MarkSlots::write(const CounterMarks& marks) {
  const std::string text = mark_slot_text(marks, seq_ + 1);
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // Always the slot that does not hold the newest record.
  const std::filesystem::path& path = paths_[next_];
  auto overwritten = platform::files::overwrite_flushed(path, bytes);
  if (!overwritten) return std::unexpected(MarksFileError{path, std::move(overwritten.error())});
  if (!*overwritten) {
    // A slot not yet made (or not of the slot size): written whole once, with its folder entry.
    if (auto r = platform::files::write_file_flushed(path, bytes); !r)
      return std::unexpected(MarksFileError{path, std::move(r.error())});
    if (auto r = platform::files::flush_folder(path.parent_path()); !r)
      return std::unexpected(MarksFileError{path.parent_path(), std::move(r.error())});
  }
  // Reached only after the bytes are flushed. After a failure nothing here has changed, so another
  // try uses the same slot and the same sequence number.
  newest_ = marks;
  seq_ += 1;
  next_ = 1 - next_;
  return {};
}

}  // namespace database
