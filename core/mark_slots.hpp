#pragma once
// The marks moved forward after commits. Two slot files beside counters.json are written in turn, in place
// and at a fixed size, so a flush commits no file-system metadata; each record carries a sequence number
// and a CRC-32. A write cut short by a power cut spoils only the slot being written: the other one still
// holds the marks from before it. counters.json itself is rewritten only when the device is opened.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/counter_marks.hpp"
#include "platform/io_error.hpp"

namespace database {

// Every slot record is this long, padded with spaces and ended by a line feed.
inline constexpr std::size_t kMarkSlotSize = 256;

struct MarkSlotRecord {
  CounterMarks marks;
  std::int64_t seq = 0;

  bool operator==(const MarkSlotRecord&) const = default;
};

// counters.slot1 and counters.slot2 beside the counters file.
std::array<std::filesystem::path, 2> mark_slot_paths(const std::filesystem::path& counters_file);

// {"next_receipt":..,"next_device_seq":..,"next_return":..,"seq":..,"check":"<crc32 of what precedes it>"}
std::string mark_slot_text(const CounterMarks& marks, std::int64_t seq);
// Nothing when the record is torn, its check does not match or it is not a slot record at all.
std::optional<MarkSlotRecord> parse_mark_slot(std::string_view text);

// The marks kept beside the database: the higher, field by field, of counters.json and the newest valid
// slot; nothing when neither holds any.
std::optional<CounterMarks> load_kept_marks(const std::filesystem::path& counters_file);
// The first failure to read the counters file or a slot, where one is there: marks the disk would not give
// are not marks that were never kept.
std::optional<MarksFileError> unreadable_marks(const std::filesystem::path& counters_file);

class MarkSlots {
 public:
  // Reads both slots; a missing, unreadable or spoiled one counts as empty.
  static MarkSlots read(const std::filesystem::path& counters_file);

  // The marks of the newest valid slot.
  const std::optional<CounterMarks>& newest() const { return newest_; }

  // Writes the marks to the slot that does not hold the newest record, which it then becomes. After a
  // failure the same slot is written next time, so the newest good record is never overwritten.
  std::expected<void, MarksFileError> write(const CounterMarks& marks);

 private:
  std::array<std::filesystem::path, 2> paths_;
  std::optional<CounterMarks> newest_;
  std::int64_t seq_ = 0;   // of the newest record
  std::size_t next_ = 0;  // the slot written next
};

}  // namespace database
