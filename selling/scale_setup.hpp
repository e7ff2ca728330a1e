#pragma once
// The scale settings screen's operations: listing the saved scales, the active one, saving a scale after
// checking every setting, and removing one. Save and remove need "tenant.pos.devices.manage" or a
// manager's approval for it, and drop the cached scale connection.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/scales.hpp"
#include "db/sqlite.hpp"
#include "pricing/local_time.hpp"
#include "records/scale_entry.hpp"
#include "records/staff_session.hpp"

namespace scale_ops {

std::expected<ScaleEntry, errors::PosError> scale_entry(const repo::scales::ScaleRow& row, std::int64_t warning_days,
                                                        const pricing::TimeZone& zone);

std::expected<std::vector<ScaleEntry>, errors::PosError> list_scales(till::Till& till);
// The active scale; none when no scale is active.
std::expected<std::optional<ScaleEntry>, errors::PosError> scale_status(till::Till& till);

std::expected<ScaleEntry, errors::PosError> save_scale(till::Till& till, const auth::Session& session,
                                                       ScaleConfig config,
                                                       const std::optional<auth::Approval>& approval);
std::expected<void, errors::PosError> remove_scale(till::Till& till, const auth::Session& session,
                                                   std::string_view scale_id,
                                                   const std::optional<auth::Approval>& approval);

// Trimmed and cut as stored: a blank name becomes make and model.
ScaleConfig normalised_config(ScaleConfig config);
// The stored smallest weight: the given one, else 20 divisions (held at the largest value).
std::int64_t stored_minimum(const ScaleConfig& config);
// scale_settings_invalid with the first failed check of a normalised config; `today` judges the stamp date,
// which comes back rewritten as "%Y-%m-%d".
std::expected<ScaleConfig, errors::PosError> validated_config(ScaleConfig config, std::chrono::year_month_day today);

// Inside the save's write transaction: the row written, its audit entry and the approval's use.
std::expected<repo::scales::ScaleRow, errors::PosError> store_scale(db::Connection& conn, const auth::Session& session,
                                                                    const ScaleConfig& config,
                                                                    const std::optional<auth::Approval>& approval,
                                                                    std::int64_t now_ms);

}  // namespace scale_ops
