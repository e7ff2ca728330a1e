/*
 * Lists, recalls and discards parked sales, and records the clearing of a cart that was open for
 * long. The list is forgiving: it counts lines in the stored JSON and reprices each cart, leaving
 * the total out where that fails. A recall is strict: it takes the sale in a write, reads its cart
 * and compares it with the catalogue, answering the indexes of the lines the cashier should look
 * at. Discards and audited clearings write their records in the same transaction as the rest of
 * their changes.
 */
#include "selling/parked_sales.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "auth/business_day.hpp"
#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "core/setting_readers.hpp"
#include "core/settings.hpp"
#include "db/audit.hpp"
#include "db/catalogue_facts.hpp"
#include "db/catalogue_items.hpp"
#include "db/json_error_text.hpp"
#include "db/parked_sales.hpp"
#include "db/staff.hpp"
#include "records/permission.hpp"
#include "records/record_json.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"
#include "selling/pricing_context.hpp"
#include "selling/sale_pricing.hpp"

// A cart inside another record's JSON text: its own form, keys in field order.
struct RecalledCartText {
  // The cart's text is appended as it is, so it becomes a nested object and not a quoted string.
  static void write_text(std::string& out, const Cart& cart) { out += cart.serialize(); }
};

// Both tables must come before the to_text calls below, as a specialization has to be declared
// before its first use.
template <>
struct json::Table<selling::ParkedSaleSummary> {
  using R = selling::ParkedSaleSummary;
  static constexpr std::string_view name = "struct ParkedSaleSummary";
  static constexpr auto fields = std::tuple{
      json::field("id", &R::id),
      json::field("label", &R::label),
      json::field("staff_uuid", &R::staff_uuid),
      json::field("staff_name", &R::staff_name),
      json::field("line_count", &R::line_count),
      json::field("total_cents", &R::total_cents),
      json::field("created_at", &R::created_at),
      json::field("before_business_day", &R::before_business_day),
  };
};

template <>
struct json::Table<selling::RecalledSale> {
  using R = selling::RecalledSale;
  static constexpr std::string_view name = "struct RecalledSale";
  static constexpr auto fields = std::tuple{
      json::field_as<RecalledCartText>("cart", &R::cart),
      json::field("lines_no_longer_sold", &R::lines_no_longer_sold),
      json::field("lines_price_changed", &R::lines_price_changed),
      json::field("catalogue_changed_since_parked", &R::catalogue_changed_since_parked),
      json::field("lines_age_restricted", &R::lines_age_restricted),
  };
};

namespace selling {

namespace {

// Pricing for the list and for the unit prices: every permission, no approvals.
pricing::PermissionSet every_permission_for_parked() {
  pricing::PermissionSet set;
  // Runs over the enum's own list of texts, so a permission added there is granted here too. A
  // price override in a parked cart therefore does not keep its total from being worked out.
  for (std::string_view text : json::EnumTexts<Permission>::texts) set.session.emplace(text);
  return set;
}

// The elements of the stored cart's "lines"; 0 when there is no such array.
std::int64_t parked_line_count(const nlohmann::json& cart) {
  if (!cart.is_object()) return 0;
  // Counted in the raw JSON, so a cart that Cart::from_json refuses still shows its number of
  // lines.
  const auto lines = cart.find("lines");
  if (lines == cart.end() || !lines->is_array()) return 0;
  return static_cast<std::int64_t>(lines->size());
}

// The cart priced now; none when it cannot be read or priced.
std::optional<std::int64_t> parked_total_now(db::Connection& conn, const nlohmann::json& stored, pricing::Instant now) {
  // Each failure gives none in place of an error, so one parked cart that cannot be read or priced
  // does not take the whole list down.
  auto cart = Cart::from_json(stored);
  if (!cart) return std::nullopt;
  auto context = pricing_context(conn, *cart);
  if (!context) return std::nullopt;
  auto quote = price(*context, *cart, every_permission_for_parked(), now);
  if (!quote) return std::nullopt;
  return quote->priced.total_cents;
}

// A whole number that fits 64 bits, written as an integer or as a number with a zero fraction (12.0).
std::optional<std::int64_t> whole_cents(const nlohmann::json& value) {
  // Tested first because the JSON library also counts unsigned values as integers, and reading
  // 9223372036854775808 as a signed number would not keep its value. That number is refused; one
  // less is accepted.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  const double v = value.get<double>();
  // -2^63 fits, 2^63 does not.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0) || std::trunc(v) != v) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// The prices kept at parking; empty unless every value is a whole number in range.
LineUnitPrices kept_unit_prices(const nlohmann::json& stored) {
  if (!stored.is_object()) return {};
  const auto found = stored.find("parked_unit_prices");
  if (found == stored.end() || !found->is_object()) return {};
  LineUnitPrices prices;
  for (const auto& [line_uuid, value] : found->items()) {
    const auto cents = whole_cents(value);
    // One bad value discards all the prices: {"a": 250, "b": 2.5} gives an empty map, and the
    // recall then reports no price change for any line.
    if (!cents) return {};
    prices[line_uuid] = *cents;
  }
  return prices;
}

std::expected<RecalledSale, errors::PosError> recall_parked(db::Connection& conn, const ParkedSale& parked) {
  const LineUnitPrices kept = kept_unit_prices(parked.cart);
  auto cart = Cart::from_json(parked.cart);
  // Unlike in the list, a cart that cannot be read is an error here, and it ends the write that
  // recall_sale has open.
  if (!cart) return std::unexpected(errors::from_db(repo::json_error_text(cart.error())));

  RecalledSale recalled;
  VORLEK_TRY(const LineUnitPrices now, line_unit_prices(conn, *cart));
  for (std::size_t i = 0; i < cart->lines.size(); ++i) {
    const std::string& uuid = cart->lines[i].line_uuid;
    const auto current = now.find(uuid);
    const auto before = kept.find(uuid);
    // A line is compared only when it has a price on both sides. Kept at 250 and now 275, it is
    // reported by its index in the cart, counted from 0; a line missing from either map is passed
    // over.
    if (current != now.end() && before != kept.end() && current->second != before->second)
      recalled.lines_price_changed.push_back(i);
  }

  for (std::size_t i = 0; i < cart->lines.size(); ++i) {
    const auto* source = std::get_if<CartLineItem::Catalogue>(&cart->lines[i].item.source);
    // Lines that do not come from the catalogue have no item to look up, so they appear in neither
    // the age list nor the no longer sold list.
    if (!source) continue;
    VORLEK_TRY_AS(const bool restricted, repo::catalogue::is_age_restricted(conn, source->item_uuid),
                  errors::from_db);
    // Noted before the item is loaded, so a line can be both age restricted and no longer sold.
    if (restricted) recalled.lines_age_restricted.push_back(i);
    VORLEK_TRY_AS(const auto item, repo::catalogue::load_item(conn, source->item_uuid), errors::from_db);
    // An item that is missing or inactive is not sold. For a line with a variant, the variant must
    // also exist and be active, and it is looked up only once the item has passed, when the
    // pointer is known to be set.
    bool sold = item && item->is_active;
    if (sold && source->variant_uuid) {
      const CatalogueVariant* variant = item->variant(*source->variant_uuid);
      sold = variant != nullptr && variant->is_active;
    }
    if (!sold) recalled.lines_no_longer_sold.push_back(i);
  }

  VORLEK_TRY_AS(const std::int64_t version, repo::catalogue::catalogue_seq(conn), errors::from_db);
  // An equal position counts as unchanged: parked at 120, a catalogue at 120 gives false and one
  // at 121 gives true.
  recalled.catalogue_changed_since_parked = version > parked.catalogue_seq;
  // Moved last, since the loops above read the lines through cart.
  recalled.cart = std::move(*cart);
  return recalled;
}

}  // namespace

std::string ParkedSaleSummary::to_json_text() const { return json::to_text(*this); }

std::string RecalledSale::to_json_text() const { return json::to_text(*this); }

std::expected<std::vector<ParkedSaleSummary>, errors::PosError> parked_sales(till::Till& till) {
  return parked_sales_at(till, std::chrono::system_clock::now());
}

std::expected<std::vector<ParkedSaleSummary>, errors::PosError> parked_sales_at(till::Till& till,
                                                                                pricing::Instant now) {
  VORLEK_TRY(const auto device, till.opened());
  return device->database().read(
      [&](db::Connection& conn) -> std::expected<std::vector<ParkedSaleSummary>, errors::PosError> {
        VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
        // The day start and all the totals use the same now, so the list is consistent within
        // itself. A sale parked exactly at the day start belongs to the current day, because the
        // test below is strictly less than.
        const std::int64_t day_start =
            screen_ops::business_day_start(settings.zone(), settings.business_day_starts_at, pricing::unix_ms(now));
        VORLEK_TRY_AS(const std::vector<ParkedSale> parked, repo::sales::parked_sales(conn), errors::from_db);

        std::vector<ParkedSaleSummary> list;
        list.reserve(parked.size());
        for (const ParkedSale& sale : parked) {
          // A staff uuid without a row gives an empty name, and the sale stays in the list.
          VORLEK_TRY_AS(const auto member, repo::people::staff_by_uuid(conn, sale.staff_uuid), errors::from_db);
          list.push_back({
              .id = sale.uuid,
              .label = sale.label,
              .staff_uuid = sale.staff_uuid,
              .staff_name = member ? member->name : std::string(),
              .line_count = parked_line_count(sale.cart),
              .total_cents = parked_total_now(conn, sale.cart, now),
              .created_at = sale.created_at,
              .before_business_day = sale.created_at < day_start,
          });
        }
        return list;
      });
}

std::expected<void, errors::PosError> discard_parked_sale(till::Till& till, const auth::Session& session,
                                                          const std::string& id, const std::string& reason) {
  VORLEK_TRY(const auto device, till.opened_ready());
  ::database::Database& database = device->database();
  VORLEK_TRY(const auth::Session live, auth_ops::require_session(till, database, session));
  return database.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    // The sale is taken and its discard recorded in one transaction. An id that is not found, for
    // instance because another call took it first, fails before any audit entry is made.
    VORLEK_TRY_AS(const auto parked, repo::sales::take_parked_sale(conn, id), errors::from_db);
    if (!parked) return std::unexpected(errors::PosError(errors::kinds::ParkedSaleNotFound{}));
    const nlohmann::json detail = {
        {"label", parked->label},
        {"parked_by", parked->staff_uuid},
        {"parked_at", parked->created_at},
        {"reason", std::string(utf8::trim(reason))},
        {"lines", parked_line_count(parked->cart)},
    };
    VORLEK_TRY_VOID_AS(repo::audit::record(conn, db::AuditEntry::make("parked_sale_discarded", live.staff_uuid,
                                                                        std::nullopt, parked->uuid, detail)),
                       errors::from_db);
    // The same action and detail are recorded a second time through write_audit, so a change to
    // the detail reaches both records.
    return write_audit(conn, live.staff_uuid, "parked_sale_discarded", parked->uuid, detail);
  });
}

std::expected<RecalledSale, errors::PosError> recall_sale(till::Till& till, const std::string& id) {
  VORLEK_TRY(const auto device, till.opened_ready());
  // A write although it mostly reads, because the sale is taken here. Taking it and checking its
  // cart in one transaction keeps two recalls from both getting the same sale.
  return device->database().write([&](db::Connection& conn) -> std::expected<RecalledSale, errors::PosError> {
    VORLEK_TRY_AS(const auto parked, repo::sales::take_parked_sale(conn, id), errors::from_db);
    if (!parked) return std::unexpected(errors::PosError(errors::kinds::ParkedSaleNotFound{}));
    return recall_parked(conn, *parked);
  });
}

std::expected<void, errors::PosError> record_cart_cleared(till::Till& till, const auth::Session& session,
                                                          std::int64_t cart_started_at, std::uint64_t line_count,
                                                          std::int64_t total_cents,
                                                          const std::optional<auth::Approval>& approval) {
  return record_cart_cleared_at(till, session, cart_started_at, line_count, total_cents, approval,
                                time_util::now_ms());
}

std::expected<void, errors::PosError> record_cart_cleared_at(till::Till& till, const auth::Session& session,
                                                             std::int64_t cart_started_at, std::uint64_t line_count,
                                                             std::int64_t total_cents,
                                                             const std::optional<auth::Approval>& approval,
                                                             std::int64_t now_ms) {
  VORLEK_TRY(const auto device, till.opened_ready());
  ::database::Database& database = device->database();
  VORLEK_TRY(const auth::Session live, auth_ops::require_session(till, database, session));
  std::int64_t open_ms = 0;
  // A start so far back that the difference overflows is long enough ago.
  if (__builtin_sub_overflow(now_ms, cart_started_at, &open_ms)) open_ms = std::numeric_limits<std::int64_t>::max();
  // Read before the length check, so a failure to read the setting is returned even for a cart
  // that was open only briefly.
  VORLEK_TRY(const bool needs_approval, database.read([](db::Connection& conn) {
    return settings::clear_cart_needs_approval(conn);
  }));
  // A cart below the limit leaves no record and needs no approval; one open for exactly the limit
  // goes on to both.
  if (open_ms < kAuditedCartOpenMs) return {};

  std::optional<auth::Approval> used;
  if (needs_approval) {
    // Stays empty when the staff member's own permissions are enough. The entry then has no
    // approver and no approval is used up.
    VORLEK_TRY(used, auth_ops::require_permission(till, live.permissions, Permission::PointsVoid, approval));
  }

  VORLEK_TRY_VOID(database.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    // Whole minutes, rounded down: 150000 ms gives 2.
    const nlohmann::json detail = {
        {"open_minutes", open_ms / 60'000},
        {"lines", line_count},
        {"total_cents", total_cents},
    };
    const std::optional<std::string> approver = used ? std::optional(used->manager_staff_uuid) : std::nullopt;
    VORLEK_TRY_VOID_AS(repo::audit::record(conn, db::AuditEntry::make("cart_cleared", live.staff_uuid, approver,
                                                                        std::nullopt, detail)),
                       errors::from_db);
    VORLEK_TRY_VOID(write_audit(conn, live.staff_uuid, "cart_cleared", std::nullopt, detail));
    // A cleared cart has no uuid of its own, so the action's name stands as the subject of the
    // approval use.
    if (used) VORLEK_TRY_VOID(auth_ops::record_approval_use(conn, *used, "cart_cleared"));
    return {};
  }));
  // Used up after the write, so a failed record leaves this step undone.
  if (used) auth_ops::consume_approval(till, std::span<const auth::Approval>(&*used, 1));
  return {};
}

}  // namespace selling
