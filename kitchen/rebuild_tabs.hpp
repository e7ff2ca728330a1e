#pragma once
// The restaurant upkeep after each sync pass: the day's sold-out marks, the shared-bill reconcile, refused
// quantity changes settled from the back office's copy, the one restore of the branch's open bills on a till
// that never held one, and refused bill changes replayed on the back office's version or closed elsewhere.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/database.hpp"
#include "core/errors.hpp"
#include "core/settings.hpp"
#include "core/till_gate.hpp"
#include "db/outbox_refusals.hpp"
#include "db/sqlite.hpp"

namespace kitchen_ops {

// A bill that rebuild_tabs_in closed as closed elsewhere, announced after the commit.
struct ClosedBillNotice {
  std::string sale_uuid;
  std::string place;
  std::string reason;

  bool operator==(const ClosedBillNotice&) const = default;
};

struct RebuildContext {
  bool first_restore = false;
  // As the back office listed them.
  std::vector<nlohmann::json> open_bills;
  settings::Settings settings;
  std::int64_t now_ms = 0;
  std::vector<repo::outbox::RefusedBill> refused;
  bool shared_bills = false;
};

// One pass; does nothing without the "tables" feature. The first failing step ends it with its error;
// what earlier steps committed stays.
std::expected<void, errors::PosError> rebuild_tabs(till::Till& till, till::OpenTill& device);

// The write transaction of the pass: the first restore when due, the rebuilt mark, then each refused bill
// change rebased onto the back office's version or closed. Fills `closed` in order.
std::expected<void, errors::PosError> rebuild_tabs_in(db::Connection& conn, const RebuildContext& context,
                                                      std::vector<ClosedBillNotice>& closed);

// "restaurant.tabs_rebuilt" set to "1" now, in a transaction of its own.
std::expected<void, errors::PosError> mark_tabs_rebuilt(database::Database& database);

}  // namespace kitchen_ops
