#pragma once
// The preferences chosen on this till (theme, text size, scanner timing, idle limit, full screen, update
// channel), kept in its local settings, and the mark that its setup screens have been completed.
#include <expected>
#include <optional>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/screen_records.hpp"
#include "records/staff_session.hpp"

namespace screen_ops {

// The stored preferences, each absent one as its default; needs no session.
std::expected<LocalPreferences, errors::PosError> local_preferences(till::Till& till);

// Validates and stores the eight preferences with a "preferences_changed" audit entry, and answers them as
// they read back. Once setup is complete it needs "tenant.pos.devices.manage", held by the session or
// approved by a manager (the approval is checked, not used up); before that anyone may save.
std::expected<LocalPreferences, errors::PosError> save_local_preferences(till::Till& till,
                                                                        const std::optional<auth::Session>& session,
                                                                        const std::optional<auth::Approval>& approval,
                                                                        const LocalPreferences& preferences);

// Marks the till's setup complete (once; a second call keeps the first time) on a till that can sell.
std::expected<LocalPreferences, errors::PosError> complete_setup(till::Till& till);

}  // namespace screen_ops
