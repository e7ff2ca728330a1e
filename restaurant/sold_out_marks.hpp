#pragma once
// Marking a dish, one of its variants or a dish option sold out for the business day or until it is put
// back on, and the mark as the screens get it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sold_out.hpp"
#include "db/sqlite.hpp"
#include "records/staff_session.hpp"
#include "records/tab_views.hpp"

namespace restaurant_ops {

// The mark named by its dish's (or option's) name; "Removed dish" when the catalogue no longer has it.
std::expected<SoldOutMark, errors::PosError> sold_out_mark(db::Connection& conn,
                                                           const repo::restaurant::SoldOutItem& mark);

// Exactly one of item and modifier (else line_not_on_tab); a variant counts only with an item. Replaces
// the marks of the same item or option and queues "item.sold_out".
std::expected<SoldOutMark, errors::PosError> mark_sold_out(till::Till& till, const auth::Session& session,
                                                           const std::optional<std::string>& item_uuid,
                                                           const std::optional<std::string>& variant_uuid,
                                                           const std::optional<std::string>& modifier_uuid,
                                                           bool manual);

// Takes off every mark of the named mark's item or option (line_not_on_tab for an unknown mark) and
// queues "item.back_on", held back while the mark's own mutation is unsent.
std::expected<void, errors::PosError> back_on(till::Till& till, const auth::Session& session,
                                              std::string_view sold_out_uuid);

}  // namespace restaurant_ops
