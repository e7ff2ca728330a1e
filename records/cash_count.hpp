#pragma once
// The cash counted in the drawer at a shift's close, as the till's count screen sends it and as it is
// kept while the close waits for a note.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_reader.hpp"

struct CashCount {
  std::int64_t counted_cash_cents = 0;
  // Count per denomination name ("1000", "50", ...); none when the total was typed directly.
  std::optional<std::map<std::string, std::int64_t>> breakdown;
  std::optional<std::string> note;

  // A whole JSON text; a key given twice is refused, except inside `breakdown`, where the later wins.
  static std::expected<CashCount, json::Error> from_json(std::string_view text);
  // Compact, keys in declared order, `breakdown` by its keys in byte order.
  std::string to_json() const;

  bool operator==(const CashCount&) const = default;
};
