/*
 * Splits one open bill into several inside a single write transaction. The groups are checked
 * against the bill's lines first, then each group gets a copied bill row with its own receipt
 * number and the lines that belong to its dishes. After the last group the change is recorded on
 * the source bill, the booking data follows the lines, and the views are built from the result.
 * The line list is read once, before anything moves, and serves as the fixed picture of the old
 * bill throughout.
 */
#include "restaurant/split_tab.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "core/db_errors.hpp"
#include "db/device_state.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_shared_state.hpp"
#include "db/tabs.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/bill_view.hpp"
#include "restaurant/split_merge_bookings.hpp"

namespace restaurant_ops {

namespace {

errors::PosError split_invalid() { return errors::PosError(errors::kinds::SplitInvalid{}); }

// Every guest named keeps at least one dish, no dish goes to two guests, and the first guest keeps one.
// A split naming nobody changes nothing, so it is refused too.
std::expected<void, errors::PosError> check_groups(const std::vector<TabLine>& lines, const SplitGroups& groups) {
  if (groups.empty()) return std::unexpected(split_invalid());
  for (const auto& group : groups) {
    if (group.empty()) return std::unexpected(split_invalid());
  }
  // Holds views into the strings of the groups, which outlive it. A repeated uuid fails the
  // insert, whether it repeats within one group or across two.
  std::set<std::string_view> named;
  for (const auto& group : groups) {
    for (const std::string& uuid : group) {
      if (!named.insert(uuid).second) return std::unexpected(split_invalid());
    }
  }
  std::set<std::string_view> dishes;
  for (const TabLine& line : lines) {
    if (is_dish(line)) dishes.insert(line.uuid);
  }
  // A uuid that is an option, a deposit or a line of another bill is not among the dishes, so it
  // is refused here.
  for (const std::string_view uuid : named) {
    if (!dishes.contains(uuid)) return std::unexpected(split_invalid());
  }
  // Every named uuid is a distinct dish of this bill by now, so comparing sizes is enough. With
  // dishes A, B and C, the groups {A} and {B} name 2 of 3 and pass; {A} and {B, C} name all 3 and
  // are refused.
  if (named.size() >= dishes.size()) return std::unexpected(split_invalid());
  return {};
}

// Starts from a full copy, so whatever is not reset below is the same as on the source bill. The
// covers and the printed mark are cleared, so neither carries over to the new bill.
repo::restaurant::Tab split_bill(const repo::restaurant::Tab& source, std::string receipt_number,
                                 std::int64_t counter, std::int64_t now_ms) {
  repo::restaurant::Tab bill = source;
  bill.sale_uuid = ids::new_uuid();
  bill.receipt_counter = counter;
  bill.receipt_number = std::move(receipt_number);
  bill.status = "open";
  bill.tab_version = 1;
  bill.opened_at = now_ms;
  bill.split_from_sale_uuid = source.sale_uuid;
  bill.covers = std::nullopt;
  bill.bill_printed_at = std::nullopt;
  return bill;
}

}  // namespace

// Works in two passes because a deposit may hang on an option instead of a dish: the options must
// be known before deposits are matched. For dish A with option B and a deposit for B, the first
// pass finds B and the second returns all three.
std::vector<std::string> lines_moving_with(const std::vector<TabLine>& lines, const std::vector<std::string>& group) {
  const std::set<std::string_view> dishes(group.begin(), group.end());
  std::set<std::string_view> options;
  for (const TabLine& line : lines) {
    if (line.parent_line_uuid && dishes.contains(*line.parent_line_uuid)) options.insert(line.uuid);
  }
  std::vector<std::string> moving;
  for (const TabLine& line : lines) {
    const bool moves = dishes.contains(line.uuid) || options.contains(line.uuid) ||
                       (line.deposit_for_line_uuid && (dishes.contains(*line.deposit_for_line_uuid) ||
                                                       options.contains(*line.deposit_for_line_uuid)));
    if (moves) moving.push_back(line.uuid);
  }
  return moving;
}

void push_tab_view(std::vector<TabView>& list, TabView view) { list.push_back(std::move(view)); }

std::expected<std::vector<TabView>, errors::PosError> split_tab_in(till::Till& till, db::Connection& transaction,
                                                                   std::string_view sale_uuid,
                                                                   const SplitGroups& groups, std::int64_t now_ms,
                                                                   const auth::Session& session) {
  VORLEK_TRY(repo::restaurant::Tab source, load_open_tab(transaction, sale_uuid));
  VORLEK_TRY_AS(const std::vector<TabLine> lines, repo::restaurant::tab_lines(transaction, source.sale_uuid),
                errors::from_db);
  // Checked before a receipt number is taken or a row is written.
  VORLEK_TRY_VOID(check_groups(lines, groups));
  VORLEK_TRY_AS(const auto device, repo::device_state::require(transaction), errors::from_db);

  std::vector<repo::restaurant::Tab> opened;
  std::vector<reservation_ops::SplitGroup> moved;
  nlohmann::json payload_groups = nlohmann::json::array();
  for (const auto& group : groups) {
    VORLEK_TRY_AS(const std::int64_t counter,
                  repo::device_state::take_next(transaction, repo::device_state::Counter::ReceiptCounter),
                  errors::from_db);
    repo::restaurant::Tab bill = split_bill(
        source, repo::device_state::format_receipt_number(device.receipt_prefix, counter), counter, now_ms);
    // The bill row is inserted before lines are moved to it.
    VORLEK_TRY_VOID_AS(repo::restaurant::insert_tab(transaction, bill), errors::from_db);
    VORLEK_TRY_VOID_AS(repo::restaurant::set_server_version(transaction, bill.sale_uuid, 1), errors::from_db);
    std::vector<std::string> moving = lines_moving_with(lines, group);
    VORLEK_TRY_VOID_AS(repo::restaurant::move_tab_line(transaction, moving, bill.sale_uuid), errors::from_db);

    nlohmann::json listed = nlohmann::json::array();
    for (const TabLine& line : lines) {
      // Lines with a parent move too but are not listed in the payload; the full list goes to the
      // booking step.
      if (!line.parent_line_uuid && std::find(moving.begin(), moving.end(), line.uuid) != moving.end()) {
        listed.push_back(line.uuid);
      }
    }
    payload_groups.push_back(
        {{"uuid", bill.sale_uuid}, {"receipt_number", bill.receipt_number}, {"line_uuids", std::move(listed)}});
    // The uuid is copied here before the bill itself is moved into the list on the next line.
    moved.push_back(reservation_ops::SplitGroup{bill.sale_uuid, std::move(moving)});
    opened.push_back(std::move(bill));
  }

  VORLEK_TRY_VOID(record_tab_change(transaction, source, "tab.split", session.staff_uuid,
                                    nlohmann::json{{"groups", std::move(payload_groups)}}));
  VORLEK_TRY_VOID(reservation_ops::split_tab_reservation(transaction, source.sale_uuid, moved));

  // Views are built only now, once all lines and the treat have reached their final bills.
  std::vector<TabView> views;
  VORLEK_TRY(TabView source_view, tab_view(till, transaction, session, source));
  push_tab_view(views, std::move(source_view));
  for (const repo::restaurant::Tab& bill : opened) {
    VORLEK_TRY(TabView view, tab_view(till, transaction, session, bill));
    push_tab_view(views, std::move(view));
  }
  return views;
}

std::expected<std::vector<TabView>, errors::PosError> split_tab(till::Till& till, const auth::Session& session,
                                                                std::string_view sale_uuid,
                                                                const SplitGroups& groups) {
  // Read once, so all new bills of a split share one opening time.
  const std::int64_t now_ms = time_util::now_ms();
  return change_tab(till, session, [&](db::Connection& conn, const auth::Session& live) {
    return split_tab_in(till, conn, sale_uuid, groups, now_ms, live);
  });
}

}  // namespace restaurant_ops
