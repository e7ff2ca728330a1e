/*
 * Adds dishes to an open tab and changes the quantity of lines already on it. Quantities are held
 * in thousandths, and a line's options and deposits are scaled along with it. Extra portions
 * either raise an existing line through apply_quantity_change or become new lines through
 * build_tab_lines; raising needs the line_quantities setting and no payment in progress. Both ways
 * check the sold-out marks and record a tab change. With the setting off, a line can only be
 * lowered by taking it off whole, which void_tab_line does after the write here has ended.
 */
#include "restaurant/add_to_tab.hpp"

#include <algorithm>

#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/catalogue_items.hpp"
#include "db/dish_options.hpp"
#include "db/tab_lines.hpp"
#include "records/money.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_birthday.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/bill_pricing.hpp"
#include "restaurant/bill_view.hpp"
#include "restaurant/kitchen_text.hpp"
#include "restaurant/package_lines.hpp"
#include "restaurant/take_off_line.hpp"

namespace restaurant_ops {

namespace {

using json = nlohmann::json;
using repo::restaurant::Tab;

errors::PosError quantity_fixed_error() { return errors::PosError(errors::kinds::LineQuantityFixed{}); }

// 2000 passes; 1500, 0 and negative quantities do not.
bool whole_units(const TabLine& line) {
  return line.quantity.thousandths > 0 && line.quantity.thousandths % 1000 == 0;
}

// A quantity scaled by new/base, halves away from zero; kept as it is when the result leaves the range.
std::int64_t scaled_quantity(std::int64_t quantity, money::Wide new_quantity, std::int64_t base) {
  // An option of 2000 on a line going from 1000 to 3000 becomes 2000 * 3000 / 1000 = 6000.
  return money::narrow(money::div_round(money::Wide{quantity} * new_quantity, base)).value_or(quantity);
}

// quantity (thousandths) x unit price, halves away from zero.
std::expected<std::int64_t, errors::PosError> gross_of(std::int64_t quantity, std::int64_t unit_price_cents) {
  // 1500 at 333 cents is 499.5, which gives 500 cents.
  return checked_cents(money::div_round(money::Wide{quantity} * unit_price_cents, 1000));
}

// The new amounts of a line whose gross is now `gross`: the discount never more than the gross.
std::expected<void, errors::PosError> write_amounts(db::Connection& conn, const TabLine& line,
                                                    std::int64_t quantity, std::int64_t gross) {
  // The discount is an amount in cents and is not scaled: with 300 off, a gross of 500 charges
  // 200, while a gross of 250 is discounted by 250 and charges 0.
  const std::int64_t discount = std::min(gross, line.discount_cents);
  VORLEK_TRY(const std::int64_t charged, checked_cents(money::Wide{gross} - discount));
  VORLEK_TRY_VOID_AS(repo::restaurant::set_line_amounts(conn, line.uuid, pricing::Quantity{quantity}, discount, charged),
                     errors::from_db);
  return {};
}

// One sold-out option blocks the whole dish. The dish is looked up by item and variant, an option
// by its modifier alone.
bool dish_sold_out(const std::vector<repo::restaurant::SoldOutItem>& marks, const NewDish& dish) {
  if (is_sold_out(marks, dish.item_uuid, dish.variant_uuid, std::nullopt)) return true;
  return std::ranges::any_of(dish.options, [&](const ChosenOption& option) {
    return is_sold_out(marks, std::nullopt, std::nullopt, option.modifier_uuid);
  });
}

// A value outside the range becomes none instead of being clamped: 300 within 1 to 255 gives no
// value.
std::optional<std::int64_t> kept_within(const std::optional<std::int64_t>& value, std::int64_t low, std::int64_t high) {
  if (value && *value >= low && *value <= high) return value;
  return std::nullopt;
}

// The bill's row again: a withdrawn birthday treat recounts its version there.
std::expected<TabView, errors::PosError> view_after(till::Till& till, db::Connection& conn,
                                                    const auth::Session& session, std::string_view sale_uuid) {
  VORLEK_TRY(const Tab changed, load_open_tab(conn, sale_uuid));
  return tab_view(till, conn, session, changed);
}

}  // namespace

// Changes `line` by whole units, negative to lower it, and carries its options and deposits along;
// at zero or below all of them are deleted. `lines` must be the tab's current lines, because
// dependents and old amounts are taken from it. Whether the line is locked, sent or being paid is
// not looked at here, so callers settle that first. An error midway leaves the rows already
// written to the caller's transaction.
std::expected<void, errors::PosError> apply_quantity_change(db::Connection& transaction,
                                                            std::string_view actor_staff_uuid, Tab& tab,
                                                            const TabLine& line, const std::vector<TabLine>& lines,
                                                            std::int64_t change) {
  std::vector<const TabLine*> options;
  for (const TabLine& other : lines) {
    if (other.parent_line_uuid == line.uuid) options.push_back(&other);
  }
  // A deposit may belong to the line or to one of its options, so the options have to be collected
  // before this pass.
  std::vector<const TabLine*> deposits;
  for (const TabLine& other : lines) {
    if (!other.deposit_for_line_uuid) continue;
    const std::string& of = *other.deposit_for_line_uuid;
    if (of == line.uuid || std::ranges::any_of(options, [&](const TabLine* o) { return o->uuid == of; })) {
      deposits.push_back(&other);
    }
  }

  // Only raising asks for the sold-out marks; a dish that has run out can still be lowered or
  // removed.
  if (change > 0) {
    VORLEK_TRY(const settings::Settings loaded, settings::Settings::load(transaction));
    VORLEK_TRY(const auto marks, sold_out_now(transaction, loaded));
    const bool out = is_sold_out(marks, line.item_uuid, line.variant_uuid, std::nullopt) ||
                     std::ranges::any_of(options, [&](const TabLine* o) {
                       return is_sold_out(marks, o->item_uuid, std::nullopt, o->modifier_uuid);
                     });
    // The error names the dish even when one of its options is what ran out.
    if (out) return std::unexpected(errors::PosError(errors::kinds::SoldOut{line.name}));
  }

  const std::int64_t old = line.quantity.thousandths;
  // The change counts units, the quantity thousandths: 2000 with a change of -1 gives 1000.
  const money::Wide new_quantity = money::Wide{old} + money::Wide{change} * 1000;
  std::vector<std::pair<std::string, std::int64_t>> deposit_changes;
  if (new_quantity <= 0) {
    // Dependents go in the same delete, so no option or deposit stays behind pointing at a line
    // that is gone.
    std::vector<std::string> gone{line.uuid};
    for (const TabLine* o : options) gone.push_back(o->uuid);
    for (const TabLine* d : deposits) {
      gone.push_back(d->uuid);
      // Units for the change records below: 2000 gives -2, while 500 gives 0 and is not recorded.
      deposit_changes.emplace_back(d->uuid, -(d->quantity.thousandths / 1000));
    }
    VORLEK_TRY_VOID_AS(repo::restaurant::delete_tab_line(transaction, gone), errors::from_db);
  } else {
    // The base divides every scaling below, so a stored quantity of zero or less must not reach
    // it.
    const std::int64_t base = old >= 2 ? old : 1;
    // For an old quantity above zero the old value cancels out and new_quantity itself remains, or
    // the old one if that does not fit.
    const std::int64_t quantity = scaled_quantity(old, new_quantity, base);
    VORLEK_TRY(const std::int64_t gross, gross_of(quantity, line.unit_price_cents));
    VORLEK_TRY_VOID(write_amounts(transaction, line, quantity, gross));
    for (const TabLine* o : options) {
      const std::int64_t option_quantity = scaled_quantity(o->quantity.thousandths, new_quantity, base);
      // The option's old gross is its discount plus its charge, and that sum is scaled instead of
      // pricing it anew. With 50 off and 150 charged, going from 1000 to 3000 gives 600, of which
      // 550 is charged.
      VORLEK_TRY(const std::int64_t option_gross,
                 checked_cents(money::div_round((money::Wide{o->discount_cents} + o->charged_cents) * new_quantity,
                                                base)));
      VORLEK_TRY_VOID(write_amounts(transaction, *o, option_quantity, option_gross));
    }
    for (const TabLine* d : deposits) {
      const std::int64_t was = d->quantity.thousandths;
      const std::int64_t now = scaled_quantity(was, new_quantity, base);
      // A deposit that would move by less than one whole unit keeps its quantity and amounts: 500
      // that would become 1000 stays at 500.
      if (money::Wide{now} - was < 1000 && money::Wide{was} - now < 1000) continue;
      VORLEK_TRY(const std::int64_t deposit_gross, gross_of(now, d->unit_price_cents));
      VORLEK_TRY(const std::int64_t charged, checked_cents(money::Wide{deposit_gross} - d->discount_cents));
      VORLEK_TRY_VOID_AS(repo::restaurant::set_line_amounts(transaction, d->uuid, pricing::Quantity{now},
                                                            d->discount_cents, charged),
                         errors::from_db);
      // Truncates toward zero: a move from 500 to 2000 is recorded as 1 unit.
      deposit_changes.emplace_back(d->uuid, static_cast<std::int64_t>((money::Wide{now} - was) / 1000));
    }
  }

  // The line's record carries the change as it was asked for. Deposits get records of their own
  // below; options scaled along get none.
  VORLEK_TRY_VOID(record_tab_change(transaction, tab, "tab.line_quantity_changed", actor_staff_uuid,
                                    json{{"line_uuid", line.uuid}, {"change", change}}));
  for (const auto& [uuid, units] : deposit_changes) {
    if (units == 0) continue;
    VORLEK_TRY_VOID(record_tab_change(transaction, tab, "tab.line_quantity_changed", actor_staff_uuid,
                                      json{{"line_uuid", uuid}, {"change", units}}));
  }
  return {};
}

// Turns a line and its options back into an order for `quantity` portions, for use when the line
// itself cannot be raised. Note, seat and course are carried over. A line without a catalogue item
// is refused, since the order is built from the item.
std::expected<NewDish, errors::PosError> dish_from_line(db::Connection& conn, const TabLine& line,
                                                        const std::vector<TabLine>& lines, std::int64_t quantity) {
  if (!line.item_uuid) return std::unexpected(quantity_fixed_error());
  NewDish dish;
  dish.item_uuid = *line.item_uuid;
  dish.variant_uuid = line.variant_uuid;
  dish.note = line.note;
  dish.seat = line.seat;
  dish.course = line.course;
  dish.quantity = quantity;
  const std::int64_t portions = std::max<std::int64_t>(line.quantity.thousandths, 1);
  for (const TabLine& option : lines) {
    // An option that names no modifier cannot be chosen again and is left out.
    if (option.parent_line_uuid != line.uuid || !option.modifier_uuid) continue;
    VORLEK_TRY_AS(const auto modifier, repo::restaurant::modifier(conn, *option.modifier_uuid), errors::from_db);
    // One choice counts as 1000 per portion unless the modifier is still found and tied to an
    // item; then its own quantity applies, at least 1 so that the division below holds.
    std::int64_t unit = 1000;
    if (modifier && modifier->item_uuid) unit = std::max<std::int64_t>(modifier->quantity_per_parent.thousandths, 1);
    // What one choice puts on the whole line: 250 per portion on a line of 2000 gives 500.
    const money::Wide per_dish = std::max<money::Wide>(money::div_round(money::Wide{unit} * portions, 1000), 1);
    // How often the option was chosen: 1000 on the line at 500 per choice gives 2000 thousandths,
    // so 2. The last division drops any remainder, and a result of 0 is lifted to 1 below.
    const money::Wide chosen = money::div_round(money::Wide{option.quantity.thousandths} * 1000, per_dish) / 1000;
    dish.options.push_back(
        ChosenOption{*option.modifier_uuid, std::max<std::int64_t>(money::saturate(chosen), 1)});
  }
  return dish;
}

// Inserts one dish as new lines inside the caller's transaction. The sold-out and age checks come
// before the first insert_tab_line, so a refusal adds no line.
std::expected<void, errors::PosError> add_dish(db::Connection& transaction, const auth::Session& session, Tab& tab,
                                               const NewDish& dish, bool age_confirmed, std::int64_t now_ms) {
  VORLEK_TRY(const settings::Settings loaded, settings::Settings::load(transaction));
  VORLEK_TRY(const auto marks, sold_out_now(transaction, loaded));
  if (dish_sold_out(marks, dish)) {
    // The item is loaded only to name it in the error; if it is not found, the name is empty.
    VORLEK_TRY_AS(const auto item, repo::catalogue::load_item(transaction, dish.item_uuid), errors::from_db);
    return std::unexpected(errors::PosError(errors::kinds::SoldOut{item ? item->name : std::string()}));
  }
  VORLEK_TRY(const BuiltLines built, build_tab_lines(transaction, tab.sale_uuid, {dish}, session.staff_uuid, now_ms));
  VORLEK_TRY(const bool confirmed,
             confirm_age_for_lines(session.staff_uuid, tab, built.needs_age_check, age_confirmed, now_ms));
  if (confirmed) VORLEK_TRY_VOID_AS(repo::restaurant::update_tab(transaction, tab), errors::from_db);
  for (const TabLine& line : built.lines) {
    VORLEK_TRY_VOID_AS(repo::restaurant::insert_tab_line(transaction, line), errors::from_db);
  }
  VORLEK_TRY_VOID(record_tab_change(transaction, tab, "tab.lines_added", session.staff_uuid,
                                    lines_added_payload(tab, built.payload_lines, built.needs_age_check)));
  return {};
}

// Takes the key from a line already on the tab, where add_to_tab has to put one together for a
// dish that has no line yet.
std::optional<TabLine> merge_candidate(const std::vector<TabLine>& lines,
                                       const std::vector<std::string>& package_line_uuids, const TabLine& line) {
  return mergeable_line(lines, package_line_uuids, dish_key(line, lines), line.uuid);
}

// Checks every dish against the sold-out marks before raising or inserting anything. Then a dish
// without options or note may raise a matching line, one at a time; the others collect in `kept`
// and are built together at the end under a single record.
std::expected<TabView, errors::PosError> add_to_tab(till::Till& till, const auth::Session& session,
                                                    std::string_view sale_uuid, const std::vector<NewDish>& dishes,
                                                    bool age_confirmed) {
  return change_tab(till, session, [&](db::Connection& conn, const auth::Session& live)
                                           -> std::expected<TabView, errors::PosError> {
    const std::int64_t now = time_util::now_ms();
    VORLEK_TRY(Tab tab, load_open_tab(conn, sale_uuid));
    VORLEK_TRY(const settings::Settings loaded, settings::Settings::load(conn));
    VORLEK_TRY(const auto marks, sold_out_now(conn, loaded));
    for (const NewDish& dish : dishes) {
      VORLEK_TRY_AS(const auto item, repo::catalogue::load_item(conn, dish.item_uuid), errors::from_db);
      // An item that is not found is not refused here; it passes through `kept` to
      // build_tab_lines.
      if (item && dish_sold_out(marks, dish)) return std::unexpected(errors::PosError(errors::kinds::SoldOut{item->name}));
    }

    VORLEK_TRY(const auto package, reservation_ops::tab_package(conn, sale_uuid));
    bool merging = loaded.restaurant.line_quantities;
    if (merging) {
      VORLEK_TRY(const bool paying, payment_in_progress(conn, sale_uuid, now));
      // While a payment is in progress no line is raised, and the dishes become lines of their
      // own.
      merging = !paying;
    }

    std::vector<NewDish> kept;
    for (const NewDish& dish : dishes) {
      std::optional<CatalogueItem> item;
      if (merging && dish.options.empty() && !kitchen_ops::clip_optional_text(dish.note, kNoteChars)) {
        VORLEK_TRY_AS(item, repo::catalogue::load_item(conn, dish.item_uuid), errors::from_db);
      }
      // The item stays empty when the dish may not merge, so this one test also covers options,
      // notes and merging being off.
      if (!item || !item->is_active) {
        kept.push_back(dish);
        continue;
      }
      // Read again for each dish, because an earlier one may have raised a line. If the same dish
      // comes twice on a line of 1000, the second must start from 2000; with old lines it would
      // write 2000 again.
      VORLEK_TRY_AS(const auto lines, repo::restaurant::tab_lines(conn, sale_uuid), errors::from_db);
      DishKey key;
      // Seat 0 becomes no seat, and course 5 becomes course 1.
      key.seat = kept_within(dish.seat, 1, 255);
      key.course = kept_within(dish.course, 1, 3).value_or(1);
      key.item_uuid = item->uuid;
      if (dish.variant_uuid) {
        const CatalogueVariant* variant = item->variant(*dish.variant_uuid);
        // An unknown or inactive variant leaves the key without one.
        if (variant && variant->is_active) key.variant_uuid = variant->uuid;
      }
      const std::optional<TabLine> found = mergeable_line(lines, package, key, std::nullopt);
      if (!found) {
        kept.push_back(dish);
        continue;
      }
      // Raising a line bypasses confirm_age_for_lines, so the age rule is applied here. Once the
      // confirmation is set on the tab, later dishes in this loop do not ask again.
      if (item->age_restricted && !tab.age_confirmed_at) {
        if (!age_confirmed) return std::unexpected(errors::PosError(errors::kinds::AgeCheckNeeded{}));
        tab.age_confirmed_at = now;
        tab.age_confirmed_by_staff_uuid = live.staff_uuid;
        VORLEK_TRY_VOID_AS(repo::restaurant::update_tab(conn, tab), errors::from_db);
      }
      // A requested quantity of 0 or less still adds one portion.
      VORLEK_TRY_VOID(apply_quantity_change(conn, live.staff_uuid, tab, *found, lines,
                                            std::clamp<std::int64_t>(dish.quantity, 1, kMaxPortions)));
    }

    // When every dish was merged, there are no new lines and no "tab.lines_added" record.
    if (!kept.empty()) {
      VORLEK_TRY(const BuiltLines built, build_tab_lines(conn, sale_uuid, kept, live.staff_uuid, now));
      VORLEK_TRY(const bool confirmed,
                 confirm_age_for_lines(live.staff_uuid, tab, built.needs_age_check, age_confirmed, now));
      if (confirmed) VORLEK_TRY_VOID_AS(repo::restaurant::update_tab(conn, tab), errors::from_db);
      for (const TabLine& line : built.lines) {
        VORLEK_TRY_VOID_AS(repo::restaurant::insert_tab_line(conn, line), errors::from_db);
      }
      VORLEK_TRY_VOID(record_tab_change(conn, tab, "tab.lines_added", live.staff_uuid,
                                        lines_added_payload(tab, built.payload_lines, built.needs_age_check)));
    }
    return tab_view(till, conn, live, tab);
  });
}

// Raises or lowers one dish line and returns the tab as it then stands. Lowering works only on the
// line itself, which must be neither locked, awaiting confirmation nor sent. Raising is freer: if
// this line cannot grow, a matching one does, or the dish is ordered again as a new line.
std::expected<TabView, errors::PosError> change_tab_line_quantity(till::Till& till, const auth::Session& session,
                                                                  std::string_view sale_uuid,
                                                                  std::string_view line_uuid, std::int64_t change,
                                                                  bool age_confirmed) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  VORLEK_TRY(const auth::Session live, require_restaurant(till, *device, session));
  const std::int64_t now = time_util::now_ms();
  const std::int64_t units = std::clamp(change, -kMaxQuantityChange, kMaxQuantityChange);

  // None: the line is to be taken off, in a change of its own.
  using Outcome = std::optional<TabView>;
  VORLEK_TRY(Outcome outcome, device->db.write([&](db::Connection& conn) -> std::expected<Outcome, errors::PosError> {
    VORLEK_TRY(Tab tab, load_open_tab(conn, sale_uuid));
    // A zero change returns the view before the line is even looked up.
    if (units == 0) return tab_view(till, conn, live, tab);
    VORLEK_TRY(const settings::Settings loaded, settings::Settings::load(conn));
    VORLEK_TRY_AS(const auto lines, repo::restaurant::tab_lines(conn, sale_uuid), errors::from_db);
    const auto found = std::ranges::find(lines, line_uuid, &TabLine::uuid);
    if (found == lines.end() || !is_dish(*found)) {
      return std::unexpected(errors::PosError(errors::kinds::LineNotOnTab{}));
    }
    const TabLine& line = *found;
    VORLEK_TRY(const auto package, reservation_ops::tab_package(conn, sale_uuid));
    const bool locked = line_quantity_locked(line, lines, package);
    const bool in_place = loaded.restaurant.line_quantities;

    if (units < 0) {
      if (locked) return std::unexpected(quantity_fixed_error());
      if (line.awaiting_confirmation) return std::unexpected(errors::PosError(errors::kinds::GuestLinesWaiting{}));
      if (line.sent_at) return std::unexpected(errors::PosError(errors::kinds::LineAlreadySent{}));
      if (!in_place) {
        // With the setting off a line goes as a whole or not at all: on 2000, -2 reaches 0 and
        // returns the empty outcome, while -1 is refused.
        if (money::Wide{line.quantity.thousandths} + money::Wide{units} * 1000 <= 0) return Outcome{};
        return std::unexpected(quantity_fixed_error());
      }
      VORLEK_TRY_VOID(apply_quantity_change(conn, live.staff_uuid, tab, line, lines, units));
    } else {
      // A locked line can still be ordered again if it names an item and holds whole portions; one
      // of 1500 is refused.
      if (locked && !(line.item_uuid && whole_units(line))) return std::unexpected(quantity_fixed_error());
      VORLEK_TRY(const bool paying, payment_in_progress(conn, sale_uuid, now));
      std::optional<TabLine> raise;
      if (in_place && !paying) {
        // Only a line that is unlocked, confirmed and unsent grows itself; otherwise the extra
        // portions look for a matching line.
        if (!locked && !line.awaiting_confirmation && !line.sent_at) {
          raise = line;
        } else {
          raise = merge_candidate(lines, package, line);
        }
      }
      if (raise) {
        VORLEK_TRY_VOID(apply_quantity_change(conn, live.staff_uuid, tab, *raise, lines, units));
      } else {
        // Reached when no line may be raised or none matches, so the age check of add_dish applies
        // here.
        VORLEK_TRY(const NewDish dish, dish_from_line(conn, line, lines, units));
        VORLEK_TRY_VOID(add_dish(conn, live, tab, dish, age_confirmed, now));
      }
    }
    VORLEK_TRY_VOID(reservation_ops::withdraw_birthday_treat(conn, sale_uuid));
    return view_after(till, conn, live, sale_uuid);
  }));
  // The empty outcome left the write before any row was changed, so void_tab_line starts from the
  // same tab, outside that write.
  if (!outcome) return void_tab_line(till, live, sale_uuid, line_uuid, std::nullopt, std::nullopt);
  announce_tabs_changed(till);
  return std::move(*outcome);
}

}  // namespace restaurant_ops
