/*
 * Changes single fields of an open bill and reports each change to the back office. The functions
 * share one path: load the open bill, check the new value, set it on the loaded copy, record the
 * change with a JSON payload, and return the view built from that same copy. Three of them run
 * through change_tab; the waiter change opens its own write, because an approval has to be settled
 * around it. A failed check returns before anything is recorded.
 */
#include "restaurant/tab_details.hpp"

#include <algorithm>

#include "auth/sessions.hpp"
#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "db/customers.hpp"
#include "db/floor_plans.hpp"
#include "db/staff.hpp"
#include "db/tabs.hpp"
#include "records/permission.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/bill_view.hpp"
#include "restaurant/kitchen_text.hpp"
#include "restaurant/open_tab.hpp"

namespace restaurant_ops {

namespace {

using json = nlohmann::json;
using repo::restaurant::Tab;

json detail_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

std::expected<TabView, errors::PosError> move_tab(till::Till& till, const auth::Session& session,
                                                  std::string_view sale_uuid, std::string_view table_uuid) {
  // The return type is spelled out because the body returns both an error and a view, from which
  // the compiler cannot deduce one type.
  return change_tab(till, session, [&](db::Connection& conn, const auth::Session& live)
                                           -> std::expected<TabView, errors::PosError> {
    VORLEK_TRY(Tab tab, load_open_tab(conn, sale_uuid));
    VORLEK_TRY_AS(const auto table, repo::restaurant::dining_table(conn, table_uuid), errors::from_db);
    if (!table) return std::unexpected(errors::PosError(errors::kinds::TableNotFound{}));
    VORLEK_TRY_AS(const auto open, repo::restaurant::open_tabs(conn), errors::from_db);
    for (const Tab& other : open) {
      // The bill itself is skipped, so moving it to the table it already has is not refused. The
      // error carries the uuid of the bill that holds the table.
      if (other.sale_uuid != tab.sale_uuid && other.dining_table_uuid == table->uuid) {
        return std::unexpected(errors::PosError(errors::kinds::TableTaken{other.sale_uuid}));
      }
    }
    tab.dining_table_uuid = table->uuid;
    // A bill given a table stops being a delivery bill, so later delivery details for it are
    // ignored.
    tab.order_type = "dine_in";
    VORLEK_TRY_VOID(record_tab_change(conn, tab, "tab.moved", live.staff_uuid, json{{"to_dining_table_uuid", table->uuid}}));
    return tab_view(till, conn, live, tab);
  });
}

std::expected<TabView, errors::PosError> change_tab_details(till::Till& till, const auth::Session& session,
                                                            std::string_view sale_uuid, const TabDetails& details) {
  return change_tab(till, session, [&](db::Connection& conn, const auth::Session& live)
                                           -> std::expected<TabView, errors::PosError> {
    VORLEK_TRY(Tab tab, load_open_tab(conn, sale_uuid));
    // Starts as an empty object, so a call with no fields set still records a valid payload. A key
    // appears only for a field that was given: a missing key means unchanged, null means cleared.
    json payload = json::object();
    if (details.covers) {
      // Out-of-range covers are pulled to the nearest limit instead of refused: -3 becomes 0. The
      // payload takes the clamped number, so it agrees with the row.
      tab.covers = std::clamp<std::int64_t>(*details.covers, 0, kMaxCovers);
      payload["covers"] = *tab.covers;
    }
    if (details.tab_name) {
      // The payload is filled from the clipped text and not from the input, so both sides hold the
      // same name.
      tab.tab_name = kitchen_ops::clip_optional_text(details.tab_name, kTabNameChars);
      payload["tab_name"] = detail_or_null(tab.tab_name);
    }
    if (tab.order_type == "delivery") {
      if (details.delivery_address) {
        tab.delivery_address = kitchen_ops::clip_optional_text(details.delivery_address, kDeliveryAddressChars);
        payload["delivery_address"] = detail_or_null(tab.delivery_address);
      }
      if (details.delivery_phone) {
        tab.delivery_phone = kitchen_ops::clip_optional_text(details.delivery_phone, kDeliveryPhoneChars);
        payload["delivery_phone"] = detail_or_null(tab.delivery_phone);
      }
      if (details.delivery_by_staff_uuid) {
        tab.delivery_by_staff_uuid = details.delivery_by_staff_uuid;
        payload["delivery_by_user_uuid"] = *details.delivery_by_staff_uuid;
      }
    }
    VORLEK_TRY_VOID(record_tab_change(conn, tab, "tab.details_changed", live.staff_uuid, std::move(payload)));
    return tab_view(till, conn, live, tab);
  });
}

std::expected<TabView, errors::PosError> change_waiter(till::Till& till, const auth::Session& session,
                                                       std::string_view sale_uuid, std::string_view waiter_staff_uuid,
                                                       const std::optional<auth::Approval>& approval) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  VORLEK_TRY(const auth::Session live, require_restaurant(till, *device, session));
  // Settled before the write begins. The result is filled only when a manager's approval was
  // relied on, and the steps below depend on that.
  VORLEK_TRY(const std::optional<auth::Approval> used,
             auth_ops::require_permission(till, live.permissions, Permission::PosTablesTransfer, approval));
  VORLEK_TRY(TabView view, device->db.write([&](db::Connection& conn) -> std::expected<TabView, errors::PosError> {
    VORLEK_TRY(Tab tab, load_open_tab(conn, sale_uuid));
    VORLEK_TRY_AS(const auto waiter, repo::people::staff_by_uuid(conn, waiter_staff_uuid), errors::from_db);
    // An unknown uuid and an inactive staff member give the same error.
    if (!waiter || !waiter->is_active) return std::unexpected(errors::PosError(errors::kinds::UnknownStaff{}));
    tab.waiter_staff_uuid = waiter->uuid;
    // The payload names the approving manager when there is one, otherwise the staff member at the
    // till; the change itself is recorded under the session's staff member either way.
    const std::string changed_by = used ? used->manager_staff_uuid : live.staff_uuid;
    VORLEK_TRY_VOID(record_tab_change(conn, tab, "tab.waiter_changed", live.staff_uuid,
                                      json{{"waiter_user_uuid", waiter->uuid}, {"changed_by_user_uuid", changed_by}}));
    // Written in the same transaction as the change, so the approval's use and the new waiter are
    // stored together or not at all.
    if (used) VORLEK_TRY_VOID(auth_ops::record_approval_use(conn, *used, tab.sale_uuid));
    return tab_view(till, conn, live, tab);
  }));
  // Reached only after the write succeeded; a failed write returns earlier and leaves the approval
  // unconsumed.
  if (used) auth_ops::consume_approval(till, std::span(&*used, 1));
  announce_tabs_changed(till);
  return view;
}

std::expected<TabView, errors::PosError> set_tab_customer(till::Till& till, const auth::Session& session,
                                                          std::string_view sale_uuid,
                                                          const std::optional<std::string>& customer_uuid) {
  return change_tab(till, session, [&](db::Connection& conn, const auth::Session& live)
                                           -> std::expected<TabView, errors::PosError> {
    VORLEK_TRY(Tab tab, load_open_tab(conn, sale_uuid));
    std::optional<Customer> customer;
    if (customer_uuid) {
      VORLEK_TRY_AS(customer, repo::people::customer_by_uuid(conn, *customer_uuid), errors::from_db);
      if (!customer) return std::unexpected(errors::PosError(errors::kinds::CustomerNotFound{}));
      // From here on a walk-in customer is treated exactly like no customer.
      if (customer->is_walk_in) customer.reset();
    }
    json payload = {{"customer_uuid", nullptr}};
    // A customer created on this till and not yet synced is sent by phone and name, with the uuid
    // left null. Once synced, only the uuid is sent.
    if (customer && customer->created_locally && !customer->synced_at) {
      payload["customer_phone"] = customer->phone;
      payload["customer_name"] = detail_or_null(customer->name);
    } else if (customer) {
      payload["customer_uuid"] = customer->uuid;
    }
    // The row keeps the local uuid even when the payload leaves it null.
    tab.customer_uuid = customer ? std::optional<std::string>(customer->uuid) : std::nullopt;
    VORLEK_TRY_VOID(record_tab_change(conn, tab, "tab.customer_set", live.staff_uuid, std::move(payload)));
    return tab_view(till, conn, live, tab);
  });
}

}  // namespace restaurant_ops
