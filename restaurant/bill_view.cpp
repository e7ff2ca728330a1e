/*
 * Builds what the till shows of a bill: a short TabSummary and the full TabView that contains it.
 * tab checks the session and runs tab_view inside one read. tab_view passes one list of lines to
 * view_line, price_tab_lines and tab_birthday_discount, while ready_marks and tab_summary read the
 * lines again on the same connection. view_line folds options and deposits into their dish. The
 * summary's total is the plain sum of charged amounts; treat, service charge and deposit enter
 * only the bill totals. An error in one step fails the whole view.
 */
#include "restaurant/bill_view.hpp"

#include <algorithm>
#include <optional>

#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/dish_options.hpp"
#include "db/server_tabs.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_shared_state.hpp"
#include "db/ticket_states.hpp"
#include "records/decimal.hpp"
#include "records/money.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"
#include "restaurant/bill_birthday.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/bill_pricing.hpp"
#include "restaurant/bill_reservation.hpp"
#include "restaurant/bill_treat.hpp"
#include "restaurant/dish_lines.hpp"
#include "restaurant/kitchen_tickets.hpp"
#include "restaurant/package_lines.hpp"
#include "restaurant/shared_bill_state.hpp"

namespace restaurant_ops {

namespace {

using repo::restaurant::Tab;

// Takes a decoded code point, not a byte, so it also finds spaces outside ASCII, such as the
// no-break space 0xA0 and the ideographic space 0x3000.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The first word of a name; the whole name when it has none.
std::string first_word(const std::string& name) {
  const std::string_view trimmed = utf8::trim(name);
  if (trimmed.empty()) return name;
  // Counts bytes but moves by whole characters, so the cut does not split a character of valid
  // text. A name without an inner space runs to the end and comes back trimmed.
  std::size_t i = 0;
  while (i < trimmed.size()) {
    const utf8::Decoded d = utf8::decode(trimmed.substr(i));
    // Nothing could be decoded here; stepping over one byte keeps the loop from standing still.
    if (d.length == 0) {
      ++i;
      continue;
    }
    if (is_unicode_space(d.cp)) break;
    i += d.length;
  }
  return std::string(trimmed.substr(0, i));
}

// A line may have several marks in any order: times 100 and 250 give 250. Without a mark for the
// line the result is none.
std::optional<std::int64_t> latest_ready(const std::vector<ReadyMark>& marks, std::string_view line_uuid) {
  std::optional<std::int64_t> latest;
  for (const ReadyMark& mark : marks) {
    if (mark.line_uuid == line_uuid && (!latest || mark.ready_at > *latest)) latest = mark.ready_at;
  }
  return latest;
}

// "Being paid on <holder>" while another device holds the bill for payment.
std::optional<std::string> payment_hold_notice(const repo::restaurant::TabSharedState& state, std::int64_t now) {
  if (!state.payment_hold || !state.payment_hold->is_object()) return std::nullopt;
  const nlohmann::json& hold = *state.payment_hold;
  const auto expires_at = repo::restaurant::json_time_ms(hold, "expires_at");
  // A hold without a readable expiry gives no notice, and the expiry moment itself already counts
  // as over: with expires_at 1000 the notice shows at 999 but not at 1000.
  if (!expires_at || now >= *expires_at) return std::nullopt;
  // Stays in use when the holder is missing, not a string or blank, so the notice still reads as a
  // full sentence.
  std::string holder = "another device";
  if (const auto h = hold.find("holder"); h != hold.end() && h->is_string()) {
    const std::string& text = h->get_ref<const std::string&>();
    if (!utf8::trim(text).empty()) holder = text;
  }
  const auto via = hold.find("via");
  const bool by_till = via != hold.end() && via->is_string() && via->get_ref<const std::string&>() == "till";
  // A hold made via a till, on a bill whose paying_since is younger than OWN_HOLD_WINDOW_MS, is
  // taken as this device's own payment and gives no notice. Once that window has passed, the
  // notice shows.
  if (by_till && state.paying_since && *state.paying_since > now - shared_bills::OWN_HOLD_WINDOW_MS) {
    return std::nullopt;
  }
  return "Being paid on " + holder;
}

// Makes one entry of a dish, its options and the deposits of both. lines must be the whole bill,
// since the options and deposits are searched for in it.
std::expected<TabViewLine, errors::PosError> view_line(db::Connection& conn, const TabLine& dish,
                                                       const std::vector<TabLine>& lines,
                                                       const std::vector<repo::restaurant::SoldOutItem>& sold_out,
                                                       const std::vector<ReadyMark>& marks,
                                                       const std::vector<std::pair<std::string, std::int64_t>>& arrived,
                                                       const std::vector<std::string>& package) {
  TabViewLine out;
  out.uuid = dish.uuid;
  out.item_uuid = dish.item_uuid;
  out.name = dish.name;
  out.quantity = pricing::decimal::quantity_short_text(dish.quantity);
  out.unit_price_cents = dish.unit_price_cents;
  out.charged_cents = dish.charged_cents;
  out.note = dish.note;
  out.seat = dish.seat;
  out.course = dish.course;
  out.sent_at = dish.sent_at;
  out.ready_at = latest_ready(marks, dish.uuid);
  VORLEK_TRY(out.station_name, kitchen_station_for_line(conn, dish, lines));
  out.sold_out = is_sold_out(sold_out, dish.item_uuid, dish.variant_uuid, std::nullopt);
  out.is_deposit = false;

  // Collects the dish with all that hangs on it, in the wide type: a dish at 1200, an option at
  // 150 and a deposit at 25 give 1375. The charged_cents above stays the dish's own 1200.
  money::Wide total = dish.charged_cents;
  std::vector<std::string> owners{dish.uuid};
  for (const TabLine& option : lines) {
    // Takes direct children only. A line without a parent compares unequal to the uuid and is
    // skipped.
    if (option.parent_line_uuid != dish.uuid) continue;
    TabLineOption entry{option.uuid, option.modifier_uuid, option.name,
                        pricing::decimal::quantity_short_text(option.quantity), option.charged_cents, std::nullopt};
    if (option.modifier_uuid) {
      // An option's station comes from its modifier record, apart from the dish's own station. It
      // stays unset when the modifier is not found.
      VORLEK_TRY_AS(const auto modifier, repo::restaurant::modifier(conn, *option.modifier_uuid), errors::from_db);
      if (modifier) entry.station_name = modifier->kitchen_station_name;
    }
    out.options.push_back(std::move(entry));
    owners.push_back(option.uuid);
    total += option.charged_cents;
  }
  // Has to run after the option loop, when owners holds the dish and all its options, because a
  // deposit may belong to either. Deposits are shown among the options, without a modifier or
  // station.
  for (const TabLine& deposit : lines) {
    if (!deposit.deposit_for_line_uuid || std::ranges::find(owners, *deposit.deposit_for_line_uuid) == owners.end()) {
      continue;
    }
    out.options.push_back(TabLineOption{deposit.uuid, std::nullopt, deposit.name,
                                        pricing::decimal::quantity_short_text(deposit.quantity),
                                        deposit.charged_cents, std::nullopt});
    total += deposit.charged_cents;
  }
  const auto narrowed = money::narrow(total);
  if (!narrowed) return std::unexpected(pricing_overflow());
  out.total_cents = *narrowed;

  // Without an entry for the dish the time stays unset; with several, the last one in the list
  // wins.
  for (const auto& [uuid, at] : arrived) {
    if (uuid == dish.uuid) out.added_elsewhere_at = at;
  }
  out.quantity_fixed = line_quantity_locked(dish, lines, package);
  return out;
}

}  // namespace

TabViewCustomer tab_customer(const Customer& customer) {
  return TabViewCustomer{customer.uuid, customer.name, customer.phone};
}

std::string table_name(const repo::restaurant::DiningTable& table) { return table.name; }

// Asks only about lines that were sent; unsent lines cannot get a mark through this function.
std::expected<std::vector<ReadyMark>, errors::PosError> ready_marks(db::Connection& conn, std::string_view sale_uuid) {
  VORLEK_TRY_AS(const auto lines, repo::restaurant::tab_lines(conn, sale_uuid), errors::from_db);
  std::vector<std::string> sent;
  for (const TabLine& line : lines) {
    if (line.sent_at) sent.push_back(line.uuid);
  }
  // With nothing sent, the query is skipped and not run with an empty list.
  if (sent.empty()) return std::vector<ReadyMark>{};
  VORLEK_TRY_AS(const auto found, repo::kitchen_screen::ready_line_marks(conn, sent), errors::from_db);
  std::vector<ReadyMark> out;
  out.reserve(found.size());
  for (const auto& mark : found) out.push_back(ReadyMark{mark.line_uuid, mark.ready_at, mark.ticket_bumped});
  return out;
}

std::expected<std::vector<TabTicket>, errors::PosError> tab_tickets_view(
    till::Till& till, db::Connection& conn, const std::vector<repo::restaurant::TabTicketRecord>& tickets) {
  std::vector<TabTicket> out;
  // Returns before the kitchen service is fetched, so a bill without tickets cannot fail on that
  // step.
  if (tickets.empty()) return out;
  VORLEK_TRY(KitchenTickets* const kitchen, kitchen_tickets(till));
  for (const auto& ticket : tickets) {
    // A ticket that renders to nothing is left out, so the result can be shorter than the input.
    // An error, by contrast, ends the whole list.
    VORLEK_TRY(std::optional<TabTicket> shown, kitchen->render_ticket(conn, ticket));
    if (shown) out.push_back(std::move(*shown));
  }
  return out;
}

// Reads all it needs by the bill's sale_uuid, so it also works without a full view around it.
std::expected<TabSummary, errors::PosError> tab_summary(db::Connection& conn, const Tab& tab) {
  VORLEK_TRY_AS(const auto lines, repo::restaurant::tab_lines(conn, tab.sale_uuid), errors::from_db);
  VORLEK_TRY_AS(const auto shared, repo::restaurant::tab_shared_state(conn, tab.sale_uuid), errors::from_db);
  VORLEK_TRY(const auto marks, ready_marks(conn, tab.sale_uuid));

  TabSummary out;
  out.sale_uuid = tab.sale_uuid;
  out.receipt_number = tab.receipt_number;
  // The name stays unset both for a bill without a table and for a table that is not found.
  if (tab.dining_table_uuid) {
    VORLEK_TRY_AS(const auto table, repo::restaurant::dining_table(conn, *tab.dining_table_uuid), errors::from_db);
    if (table) out.table_name = table_name(*table);
  }
  // An order type other than the two named here shows as dine-in, in line with how bill_cart
  // decides on the service charge.
  out.order_type = tab.order_type == "takeaway"   ? OrderType::Takeaway
                   : tab.order_type == "delivery" ? OrderType::Delivery
                                                  : OrderType::DineIn;
  VORLEK_TRY(out.place, tab_place(conn, tab));
  out.dining_table_uuid = tab.dining_table_uuid;
  out.covers = tab.covers;
  out.tab_name = tab.tab_name;
  out.waiter_staff_uuid = tab.waiter_staff_uuid;
  VORLEK_TRY(const std::string waiter, staff_name(conn, tab.waiter_staff_uuid));
  // Only the first word of the waiter's name is shown.
  out.waiter_name = first_word(waiter);
  out.opened_at = tab.opened_at;
  out.bill_printed_at = tab.bill_printed_at;

  money::Wide total = 0;
  for (const TabLine& line : lines) {
    // Each line counts once here, options and deposits included, since they are separate lines
    // with their own charged amount.
    total += line.charged_cents;
    if (is_dish(line) && !line.sent_at) ++out.unsent_lines;
    // Counts a line without a parent once if at least one of its marks is not bumped, however many
    // marks it has. A dish with only bumped marks no longer counts as ready.
    if (!line.parent_line_uuid && std::ranges::any_of(marks, [&](const ReadyMark& mark) {
          return mark.line_uuid == line.uuid && !mark.bumped;
        })) {
      ++out.ready_dishes;
    }
  }
  const auto narrowed = money::narrow(total);
  if (!narrowed) return std::unexpected(pricing_overflow());
  out.total_cents = *narrowed;

  out.payment_hold = payment_hold_notice(shared, time_util::now_ms());
  out.edited_elsewhere = shared_bills::edited_elsewhere(shared);
  out.conflict_kind = shared.conflict_kind;
  VORLEK_TRY(out.alerts, reservation_ops::tab_notes(conn, tab.sale_uuid));
  return out;
}

// session goes on to pricing unchanged, so the caller has to check it first, as tab does.
std::expected<TabView, errors::PosError> tab_view(till::Till& till, db::Connection& conn,
                                                  const auth::Session& session, const Tab& tab) {
  VORLEK_TRY(const settings::Settings loaded, settings::Settings::load(conn));
  VORLEK_TRY_AS(const auto lines, repo::restaurant::tab_lines(conn, tab.sale_uuid), errors::from_db);
  VORLEK_TRY(const auto sold_out, sold_out_now(conn, loaded));
  VORLEK_TRY(const auto marks, ready_marks(conn, tab.sale_uuid));
  VORLEK_TRY_AS(const auto arrived, repo::restaurant::arrived_lines(conn, tab.sale_uuid), errors::from_db);
  VORLEK_TRY(const auto package, reservation_ops::tab_package(conn, tab.sale_uuid));

  TabView view;
  for (const TabLine& line : lines) {
    // Other lines get no entry of their own; view_line looks through the full list for the options
    // and deposits of each dish.
    if (!is_dish(line)) continue;
    VORLEK_TRY(TabViewLine shown, view_line(conn, line, lines, sold_out, marks, arrived, package));
    view.lines.push_back(std::move(shown));
  }

  // Gathers the later courses still waiting: unsent lines without a parent and with a course above
  // 1. Course 1 and lines without a course are not held.
  for (const TabLine& line : lines) {
    if (!line.parent_line_uuid && !line.sent_at && line.course && *line.course > 1) {
      view.held_courses.push_back(*line.course);
    }
  }
  // Sorting has to come first, because unique only removes equal neighbours. Courses 3, 2, 3
  // become 2, 3, 3 and then 2, 3.
  std::ranges::sort(view.held_courses);
  const auto repeats = std::ranges::unique(view.held_courses);
  view.held_courses.erase(repeats.begin(), repeats.end());
  view.unsent_now = count_unsent_now(lines);

  // A customer uuid without a matching record leaves the customer unset and is no error.
  if (tab.customer_uuid) {
    VORLEK_TRY_AS(const auto customer, repo::people::customer_by_uuid(conn, *tab.customer_uuid), errors::from_db);
    if (customer) view.customer = tab_customer(*customer);
  }

  VORLEK_TRY_AS(const auto tickets, repo::restaurant::tab_tickets(conn, tab.sale_uuid), errors::from_db);
  VORLEK_TRY(view.tickets, tab_tickets_view(till, conn, tickets));
  VORLEK_TRY(view.summary, tab_summary(conn, tab));

  // Uses the same list of lines as the dishes above, so the totals belong to what is shown. For an
  // empty bill price_tab_lines still returns a result, with totals of 0, so the view can be built.
  VORLEK_TRY(const PricedBill bill, price_tab_lines(conn, session, tab, lines));
  view.bill = TabBillTotals{.subtotal_cents = bill.subtotal_cents,
                            .service_charge_cents = bill.service_charge_cents,
                            .service_charge_label = bill.service_charge_label,
                            .tax_cents = bill.tax_cents,
                            .total_cents = bill.total_cents,
                            .treat_discount_cents = bill.treat_discount_cents,
                            .deposit_cents = bill.deposit_cents,
                            .deposit_applied_cents = bill.deposit_applied_cents,
                            .due_cents = bill.due_cents,
                            .deposit_extra_cents = bill.deposit_extra_cents};

  VORLEK_TRY(view.conflict, shared_bills::conflict_detail(conn, tab.sale_uuid));
  VORLEK_TRY_AS(const auto shared, repo::restaurant::tab_shared_state(conn, tab.sale_uuid), errors::from_db);
  view.prompts_paid_cents = shared.prompts_paid_cents;

  VORLEK_TRY(view.reservation, reservation_ops::tab_reservation_header(conn, tab.sale_uuid));
  // Gets the full list, because tab_birthday_discount does its own filtering of set-menu lines.
  VORLEK_TRY(view.birthday_treat, reservation_ops::tab_birthday_discount(conn, tab.sale_uuid, lines));
  VORLEK_TRY(view.birthday_treat_offer, reservation_ops::tab_birthday_offer(conn, loaded, tab));

  view.tab_version = tab.tab_version;
  view.delivery_address = tab.delivery_address;
  view.delivery_phone = tab.delivery_phone;
  view.delivery_by_staff_uuid = tab.delivery_by_staff_uuid;
  view.split_from_sale_uuid = tab.split_from_sale_uuid;
  // The time alone decides here, while bill_cart also asks for the staff member before it adds an
  // age check.
  view.age_confirmed = tab.age_confirmed_at.has_value();
  return view;
}

std::expected<TabView, errors::PosError> tab(till::Till& till, const auth::Session& session,
                                             std::string_view sale_uuid) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened());
  // The session returned by this check is the one passed on to the view.
  VORLEK_TRY(const auth::Session live, require_restaurant(till, *device, session));
  return device->db.read([&](db::Connection& conn) -> std::expected<TabView, errors::PosError> {
    VORLEK_TRY_AS(const auto found, repo::restaurant::tab(conn, sale_uuid), errors::from_db);
    // A sale_uuid without a tab ends here, before any part of the view is built.
    if (!found) return std::unexpected(errors::PosError(errors::kinds::TabNotOpen{}));
    return tab_view(till, conn, live, *found);
  });
}

}  // namespace restaurant_ops
