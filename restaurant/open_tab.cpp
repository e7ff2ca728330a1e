/*
 * Creates a bill and queues its opening as one unit. open_tab checks the till, the session and its
 * permission, then runs open_tab_in inside a database write and builds the view there; the
 * announcement follows only when that write has succeeded. open_tab_in serves callers that already
 * hold a transaction and may bring a customer. It refuses a bad table first, then takes a receipt
 * number, stores the row with its server version, and records the change last.
 */
#include "restaurant/open_tab.hpp"

#include <algorithm>

#include "core/db_errors.hpp"
#include "core/device_row.hpp"
#include "core/local_changes.hpp"
#include "db/device_state.hpp"
#include "db/floor_plans.hpp"
#include "db/tab_shared_state.hpp"
#include "records/ids.hpp"
#include "records/permission.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/bill_view.hpp"
#include "restaurant/kitchen_text.hpp"

namespace restaurant_ops {

namespace {

// An absent value becomes an explicit null, so the payload has the same keys for every bill.
nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

std::expected<repo::restaurant::Tab, errors::PosError> open_tab_in(db::Connection& conn,
                                                                   std::string_view actor_staff_uuid,
                                                                   const OpenTabInput& input,
                                                                   std::optional<std::string> customer_uuid,
                                                                   std::int64_t opened_at_ms) {
  // Any other order type skips both the table and the delivery fields and is stored as given.
  const bool dine_in = input.order_type == "dine_in";
  const bool delivery = input.order_type == "delivery";
  std::optional<std::int64_t> table_seats;
  if (dine_in) {
    if (!input.dining_table_uuid) return std::unexpected(errors::PosError(errors::kinds::TableNotFound{}));
    VORLEK_TRY_AS(const auto table, repo::restaurant::dining_table(conn, *input.dining_table_uuid), errors::from_db);
    if (!table) return std::unexpected(errors::PosError(errors::kinds::TableNotFound{}));
    table_seats = table->seats;
    // The error carries the sale_uuid of the open bill found on the table. This has to run before
    // insert_tab, since the new bill would otherwise match its own table.
    VORLEK_TRY_AS(const auto open, repo::restaurant::open_tabs(conn), errors::from_db);
    for (const auto& other : open) {
      if (other.dining_table_uuid == input.dining_table_uuid) {
        return std::unexpected(errors::PosError(errors::kinds::TableTaken{other.sale_uuid}));
      }
    }
  }

  VORLEK_TRY_AS(const auto device, repo::device_state::load(conn), errors::from_db);
  if (!device) return std::unexpected(errors::PosError(errors::kinds::NotFound{"device_state"}));
  // Taken only after the table checks, so a refused table uses up no receipt number.
  VORLEK_TRY_AS(const std::int64_t counter,
                repo::device_state::take_next(conn, repo::device_state::Counter::ReceiptCounter), errors::from_db);

  repo::restaurant::Tab tab;
  tab.sale_uuid = ids::new_uuid();
  tab.receipt_number = repo::device_state::format_receipt_number(device->receipt_prefix, counter);
  tab.receipt_counter = counter;
  tab.order_type = input.order_type;
  if (dine_in) tab.dining_table_uuid = input.dining_table_uuid;
  // Given covers are forced into 0 to 999: -3 becomes 0 and 1200 becomes 999. Without them a
  // dine-in bill takes the seats of its table, and other bills stay without covers.
  if (input.covers) {
    tab.covers = std::clamp<std::int64_t>(*input.covers, 0, kMaxCovers);
  } else if (dine_in) {
    tab.covers = table_seats;
  }
  tab.tab_name = kitchen_ops::clip_optional_text(input.tab_name, kTabNameChars);
  tab.customer_uuid = std::move(customer_uuid);
  tab.waiter_staff_uuid = std::string(actor_staff_uuid);
  tab.opened_by_staff_uuid = std::string(actor_staff_uuid);
  if (delivery) {
    tab.delivery_address = kitchen_ops::clip_optional_text(input.delivery_address, kDeliveryAddressChars);
    tab.delivery_phone = kitchen_ops::clip_optional_text(input.delivery_phone, kDeliveryPhoneChars);
    tab.delivery_by_staff_uuid = input.delivery_by_staff_uuid;
  }
  tab.opened_at = opened_at_ms;
  // Version 0 is the state before any recorded change; the insert therefore comes before
  // record_tab_change, which records "tab.opened" as the first one.
  tab.tab_version = 0;
  tab.status = "open";
  VORLEK_TRY_VOID_AS(repo::restaurant::insert_tab(conn, tab), errors::from_db);
  VORLEK_TRY_VOID_AS(repo::restaurant::set_server_version(conn, tab.sale_uuid, 0), errors::from_db);

  // Built from the stored bill and not from the input, so it carries the clipped texts and clamped
  // covers that the row has.
  nlohmann::json payload = {
      {"uuid", tab.sale_uuid},
      {"receipt_number", tab.receipt_number},
      {"order_type", tab.order_type},
      {"dining_table_uuid", text_or_null(tab.dining_table_uuid)},
      {"covers", tab.covers ? nlohmann::json(*tab.covers) : nlohmann::json(nullptr)},
      {"tab_name", text_or_null(tab.tab_name)},
      {"customer_uuid", text_or_null(tab.customer_uuid)},
      {"waiter_user_uuid", tab.waiter_staff_uuid},
      {"opened_at", selling::rfc3339_from_ms(tab.opened_at)},
      {"delivery_address", text_or_null(tab.delivery_address)},
      {"delivery_phone", text_or_null(tab.delivery_phone)},
      {"delivery_by_user_uuid", text_or_null(tab.delivery_by_staff_uuid)},
  };
  VORLEK_TRY_VOID(record_tab_change(conn, tab, "tab.opened", actor_staff_uuid, std::move(payload)));
  return tab;
}

std::expected<TabView, errors::PosError> open_tab(till::Till& till, const auth::Session& session,
                                                  const OpenTabInput& input) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  VORLEK_TRY_VOID(selling::device_row(*device));
  VORLEK_TRY(const auth::Session live, require_restaurant(till, *device, session));
  if (!live.permissions.contains(std::string(permission_text(Permission::PointsAward)))) {
    return std::unexpected(errors::PosError(errors::kinds::PermissionRequired{Permission::PointsAward}));
  }
  const std::int64_t opened_at = time_util::now_ms();
  // The view is read in the same write that inserts the bill. The nullopt means that a bill opened
  // this way starts without a customer.
  VORLEK_TRY(TabView view, device->db.write([&](db::Connection& conn) -> std::expected<TabView, errors::PosError> {
    VORLEK_TRY(const repo::restaurant::Tab tab, open_tab_in(conn, live.staff_uuid, input, std::nullopt, opened_at));
    return tab_view(till, conn, live, tab);
  }));
  announce_tabs_changed(till);
  return view;
}

}  // namespace restaurant_ops
