#include "selling/complete_sale.hpp"

#include <span>
#include <utility>

#include <spdlog/spdlog.h>

#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/database.hpp"
#include "core/db_errors.hpp"
#include "core/kitchen_screen.hpp"
#include "core/settings.hpp"
#include "core/shared_reads.hpp"
#include "db/device_state.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "selling/pricing_context.hpp"
#include "selling/restaurant_pieces.hpp"

namespace selling {
namespace complete_sale_parts {

using errors::PosError;

std::expected<void, PosError> check_approvals(till::Till& till, const std::vector<auth::Approval>& approvals) {
  for (const auto& approval : approvals) VORLEK_TRY_VOID(auth_ops::check_approval(till, approval, approval.permission));
  return {};
}

// The free-disk check; a full disk is also told to the screens as the till event "disk_full".
std::expected<void, PosError> check_disk(till::Till& till, till::OpenTill& device) {
  auto checked = device.db.check_disk_space();
  if (checked) return {};
  if (const auto* full = checked.error().get<errors::kinds::DiskFull>())
    till.events.emit(events::TillEvent(events::kinds::DiskFull{full->free_bytes}));
  return std::unexpected(std::move(checked.error()));
}

// What the checks before a sale read, on one reader: the device record's readiness (as device_row), the
// settings the session check uses, and whether this till is a kitchen screen (reported only after the
// session check, as before).
struct SaleReadiness {
  settings::Settings settings;
  std::expected<bool, PosError> kitchen_screen;
};

std::expected<SaleReadiness, PosError> read_readiness(till::OpenTill& device) {
  return device.db.read([](db::Connection& conn) -> std::expected<SaleReadiness, PosError> {
    VORLEK_TRY_AS(const DeviceState state, repo::device_state::require(conn), errors::from_db);
    if (!state.bootstrap_completed_at) return std::unexpected(PosError{errors::kinds::NotBootstrapped{}});
    if (state.wipe_requested_at) return std::unexpected(PosError{errors::kinds::WipeInProgress{}});
    VORLEK_TRY(settings::Settings settings, settings::Settings::load(conn));
    auto screen = kitchen_screen::kitchen_screen_with(conn, state, settings);
    return SaleReadiness{std::move(settings), std::move(screen)};
  });
}

// Deposit lines aligned to the context and the sale recorded, inside the caller's write transaction.
std::expected<CompletedSale, PosError> record_in_context(db::Connection& connection, PricingContext context,
                                                         const auth::Session& session, const Cart& cart,
                                                         const std::vector<pricing::Tender>& tenders,
                                                         const std::vector<auth::Approval>& approvals,
                                                         std::int64_t now_ms, const std::string& sale_uuid,
                                                         const SaleReceiptNumber& receipt) {
  if (std::holds_alternative<receipt_numbers::Bill>(receipt)) restaurant_ops::reset_pricing_context(context.engine);
  const Cart aligned = add_deposit_lines(context, cart);
  auto recorded = record_sale(connection, session, context, aligned, tenders, approvals, now_ms, sale_uuid, receipt);
  if (!recorded) return std::unexpected(remap_error_line(std::move(recorded.error()), cart, aligned));
  return recorded;
}

// A statement left running, or a transaction left open, would hold the reader on an older snapshot.
bool reads_an_older_snapshot(db::Connection& conn) {
  if (conn.in_transaction()) return true;
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(conn.raw(), nullptr); stmt != nullptr;
       stmt = sqlite3_next_stmt(conn.raw(), stmt))
    if (sqlite3_stmt_busy(stmt)) return true;
  return false;
}

// The sale's pricing context, read first in its write transaction with the writer held, so that nothing can
// commit in between. It is read on an idle pooled reader when there is one: that reader most likely priced
// this cart a moment ago and still holds its items' pages, which the writer would read and decrypt again.
std::expected<PricingContext, PosError> sale_context(database::Database& store, db::Connection& writer,
                                                     const Cart& cart) {
  auto reader = store.idle_reader();
  if (!reader || reads_an_older_snapshot(reader->connection())) return pricing_context(writer, cart);
  db::Connection& conn = reader->connection();
  if (!database::detail::begin(conn)) {
    database::detail::rollback_if_open(conn);
    return pricing_context(writer, cart);
  }
  auto context = pricing_context(conn, cart);
  database::detail::rollback_if_open(conn);  // a read transaction: nothing to commit
  return context;
}

}  // namespace complete_sale_parts

using namespace complete_sale_parts;

// Priced with the session the till keeps, not the permissions the screen presents.
std::expected<PriceQuote, PosError> price_cart(till::Till& till, const auth::Session& session, const Cart& cart,
                                               const std::vector<auth::Approval>& approvals) {
  VORLEK_TRY(const auto device, till.opened());
  VORLEK_TRY(const auth::Session own, auth_ops::require_session(till, device->db, session));
  VORLEK_TRY_VOID(check_approvals(till, approvals));
  return device->db.read([&](db::Connection& reader) -> std::expected<PriceQuote, PosError> {
    VORLEK_TRY(const PricingContext context, pricing_context(reader, cart));
    const pricing::PermissionSet permissions = granted_permissions(own, approvals);
    return price(context, cart, permissions, pricing::instant_from_ms(time_util::now_ms()));
  });
}

std::expected<CompletedSale, PosError> complete_sale(till::Till& till, const auth::Session& session,
                                                     const Cart& cart, const std::vector<pricing::Tender>& tenders,
                                                     const std::vector<auth::Approval>& approvals) {
  auto gate = till.sale_lock.lock_shared();
  if (!gate) return std::unexpected(till::lock_poisoned_error());
  VORLEK_TRY(const auto device, till.opened());
  if (device->damage) return std::unexpected(PosError{errors::kinds::DatabaseDamaged{}});
  if (device->migration_pending.load()) return std::unexpected(PosError{errors::kinds::MigrationPending{}});
  VORLEK_TRY(SaleReadiness ready, read_readiness(*device));
  VORLEK_TRY(const auth::Session own,
             auth_ops::require_session_at(till, ready.settings, session, time_util::now_ms()));
  if (!ready.kitchen_screen) return std::unexpected(std::move(ready.kitchen_screen.error()));
  if (*ready.kitchen_screen) return std::unexpected(PosError{errors::kinds::KitchenScreenTill{}});
  VORLEK_TRY_VOID(check_approvals(till, approvals));
  VORLEK_TRY_VOID(check_disk(till, *device));

  const std::int64_t now_ms = time_util::now_ms();
  const std::string sale_uuid = ids::new_uuid();
  VORLEK_TRY(CompletedSale done, device->db.write([&](db::Connection& conn) -> std::expected<CompletedSale, PosError> {
    VORLEK_TRY(PricingContext context, sale_context(device->db, conn, cart));
    return record_in_context(conn, std::move(context), own, cart, tenders, approvals, now_ms, sale_uuid,
                             receipt_numbers::Next{});
  }));

  auth_ops::consume_approval(till, std::span<const auth::Approval>(approvals));
  till.print_wake.notify();
  SPDLOG_INFO("sale completed sale={} receipt={}", done.sale_uuid, done.receipt_number);
  return done;
}

std::expected<CompletedSale, PosError> price_and_record(db::Connection& connection, const auth::Session& session,
                                                        const Cart& cart, const std::vector<pricing::Tender>& tenders,
                                                        const std::vector<auth::Approval>& approvals,
                                                        std::int64_t now_ms, const std::string& sale_uuid,
                                                        const SaleReceiptNumber& receipt) {
  VORLEK_TRY(PricingContext context, pricing_context(connection, cart));
  return record_in_context(connection, std::move(context), session, cart, tenders, approvals, now_ms, sale_uuid,
                           receipt);
}

}  // namespace selling
