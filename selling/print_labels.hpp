#pragma once
// Price labels for catalogue items: each requested item, variant or sale unit resolved to its name, price
// and barcode, rendered for the label printer and queued as one "label" print job.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "auth/sessions.hpp"
#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "printing/labels.hpp"
#include "records/staff_session.hpp"

namespace printing_ops {

struct LabelRequest {
  std::string item_uuid;
  std::optional<std::string> variant_uuid;  // ignored when the item has no such variant
  std::optional<std::string> item_unit_uuid;  // ignored when the item has no such sale unit
  printing::LabelKind kind = printing::LabelKind::Shelf;
  std::uint32_t copies = 0;  // 0 prints one

  bool operator==(const LabelRequest&) const = default;
};

// The label of one request, read in the caller's transaction; label_item_not_found when the item is gone.
std::expected<printing::ShelfLabel, errors::PosError> resolve_label(db::Connection& conn, const LabelRequest& request);

// Any live session may print labels. no_printer {"label"} before any item is read; one unknown item
// queues nothing. An empty request still queues the (empty) job.
std::expected<void, errors::PosError> print_labels(till::Till& till, const auth::Session& session,
                                                   std::span<const LabelRequest> requests);

}  // namespace printing_ops
