#pragma once
// Weighing on the till's active scale: a test reading for the settings screen, a stable weight for an
// item stored as a reading that a sale line later claims, zero and tare. All run on a blocking worker and
// talk to the scale through the one cached connection (scale_store.hpp).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/scales.hpp"
#include "records/decimal.hpp"
#include "records/scale_entry.hpp"
#include "records/staff_session.hpp"

namespace scale_ops {

struct ScaleTestReading {
  std::int64_t grams = 0;
  bool stable = false;
  std::optional<bool> net;  // none when the protocol does not say
  bool below_minimum = false;

  bool operator==(const ScaleTestReading&) const = default;
};

struct WeightReading {
  std::string reading_uuid;
  std::string item_uuid;
  std::optional<std::string> variant_uuid;
  std::int64_t grams = 0;
  pricing::Quantity quantity;
  std::string unit_symbol;  // "kg" or "g"
  std::optional<bool> net;
  std::int64_t read_at = 0;  // ms since 1970
  std::string scale_id;
  std::string scale_serial_number;
  ScaleStamp stamp;

  bool operator==(const WeightReading&) const = default;
};

// 0 gives 3000 ms; anything else is held to 200..15000 ms.
std::chrono::milliseconds read_limit(std::uint64_t timeout_ms);

// no_scale when none is active.
std::expected<repo::scales::ScaleRow, errors::PosError> active_scale(till::OpenTill& device);

std::expected<ScaleTestReading, errors::PosError> test_scale(till::Till& till, const auth::Session& session,
                                                             std::uint64_t timeout_ms);
std::expected<WeightReading, errors::PosError> read_weight(till::Till& till, const auth::Session& session,
                                                           const std::string& item_uuid,
                                                           const std::optional<std::string>& variant_uuid,
                                                           std::uint64_t timeout_ms);
std::expected<void, errors::PosError> zero_scale(till::Till& till, const auth::Session& session);
std::expected<void, errors::PosError> tare_scale(till::Till& till, const auth::Session& session);

}  // namespace scale_ops
