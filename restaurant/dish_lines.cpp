/*
 * Builds the lines that ordered dishes add to a bill and decides when a dish can join a line
 * already there. Building checks the chosen options, then yields two matching results: the bill's
 * lines and the JSON entries that the payload function wraps, joined by the same uuids. The age
 * flag found on the way feeds the age confirmation, which has to run before the payload is made
 * for its fields to appear there. Merging compares keys made from a line and its options. New
 * lines are returned, not stored.
 */
#include "restaurant/dish_lines.hpp"

#include <algorithm>

#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "db/catalogue_items.hpp"
#include "db/dish_options.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_shared_state.hpp"
#include "records/ids.hpp"
#include "records/money.hpp"
#include "records/try.hpp"
#include "restaurant/bill_pricing.hpp"
#include "restaurant/kitchen_text.hpp"
#include "restaurant/shared_bill_state.hpp"

namespace restaurant_ops {

namespace {

using json = nlohmann::json;

template <class T>
json json_or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// A value outside the range is dropped, not pulled to the edge: seat 300 becomes no seat rather
// than seat 255.
std::optional<std::int64_t> within(const std::optional<std::int64_t>& value, std::int64_t low, std::int64_t high) {
  if (value && *value >= low && *value <= high) return value;
  return std::nullopt;
}

// A new line of the bill with what every built line shares.
TabLine new_line(std::string_view sale_uuid, std::int64_t& position, std::string_view staff_uuid,
                 std::int64_t now_ms, const std::optional<std::int64_t>& seat,
                 const std::optional<std::int64_t>& course) {
  TabLine line;
  line.uuid = ids::new_uuid();
  line.sale_uuid = std::string(sale_uuid);
  // The counter is shared by reference, so positions follow the order of creation: starting at 7,
  // a dish with two options takes 7, 8 and 9, and its deposit 10.
  line.position = position++;
  line.seat = seat;
  line.course = course;
  line.added_by_staff_uuid = std::string(staff_uuid);
  line.added_at = now_ms;
  return line;
}

errors::PosError not_offered(const std::string& dish) {
  return errors::PosError(errors::kinds::OptionNotOffered{dish});
}

// Checks the chosen options against the dish's groups: each must belong to one, and each group's count must
// lie within its limits.
std::expected<void, errors::PosError> check_options(const std::vector<repo::restaurant::ModifierGroup>& groups,
                                                    const std::vector<ChosenOption>& chosen, const std::string& dish) {
  // The wide type leaves room for summing quantities that are not capped here.
  std::vector<money::Wide> counts(groups.size(), 0);
  for (const ChosenOption& option : chosen) {
    const auto group = std::ranges::find_if(groups, [&](const repo::restaurant::ModifierGroup& g) {
      return std::ranges::any_of(g.modifiers, [&](const auto& m) { return m.uuid == option.modifier_uuid; });
    });
    if (group == groups.end()) return std::unexpected(not_offered(dish));
    // A quantity below 1 counts as 1, as it does when the line is built. An option listed in
    // several groups counts for the first of them.
    counts[static_cast<std::size_t>(group - groups.begin())] += std::max<std::int64_t>(option.quantity, 1);
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const auto& group = groups[i];
    if (counts[i] < group.min_select) {
      return std::unexpected(errors::PosError(errors::kinds::OptionsMissing{group.name, dish}));
    }
    if (group.max_select && counts[i] > *group.max_select) {
      return std::unexpected(errors::PosError(errors::kinds::TooManyOptions{group.name, dish, *group.max_select}));
    }
  }
  return {};
}

}  // namespace

std::expected<BuiltLines, errors::PosError> build_tab_lines(db::Connection& conn, std::string_view sale_uuid,
                                                            const std::vector<NewDish>& dishes,
                                                            std::string_view staff_uuid, std::int64_t now_ms) {
  // Read once and then counted on in memory, because the new lines are returned and not stored
  // here.
  VORLEK_TRY_AS(std::int64_t position, repo::restaurant::next_line_position(conn, sale_uuid), errors::from_db);
  BuiltLines out;
  for (const NewDish& dish : dishes) {
    VORLEK_TRY_AS(const auto found, repo::catalogue::load_item(conn, dish.item_uuid), errors::from_db);
    // An inactive dish is refused like an unknown one, and the whole call fails, so no part of the
    // order is returned.
    if (!found || !found->is_active) {
      return std::unexpected(
          errors::PosError(errors::kinds::Pricing{pricing::PricingError(pricing::perr::ItemNotFound{0, dish.item_uuid})}));
    }
    const CatalogueItem& item = *found;
    if (item.age_restricted) out.needs_age_check = true;
    const std::int64_t portions = std::clamp<std::int64_t>(dish.quantity, 1, kMaxPortions);
    const CatalogueVariant* variant = dish.variant_uuid ? item.variant(*dish.variant_uuid) : nullptr;
    // With an inactive variant the dish is built as if ordered without one, under its own name and
    // price.
    if (variant && !variant->is_active) variant = nullptr;

    VORLEK_TRY_AS(const auto groups, repo::restaurant::modifier_groups_for_item(conn, item.uuid), errors::from_db);
    VORLEK_TRY_VOID(check_options(groups, dish.options, item.name));

    const auto seat = within(dish.seat, 1, 255);
    const auto course = within(dish.course, 1, 3);
    // Index of the main line; its options follow directly, so option i sits at first + 1 + i.
    const std::size_t first = out.lines.size();
    TabLine main = new_line(sale_uuid, position, staff_uuid, now_ms, seat, course);
    main.item_uuid = item.uuid;
    if (variant) main.variant_uuid = variant->uuid;
    main.name = variant && !variant->name.empty() ? item.name + " " + variant->name : item.name;
    // Quantities are kept in thousandths: 3 portions are 3000, while the charge below multiplies
    // by the plain 3.
    main.quantity = pricing::Quantity{portions * 1000};
    main.unit_price_cents = variant && variant->price_cents ? *variant->price_cents : item.price_cents;
    VORLEK_TRY(main.charged_cents, checked_cents(money::Wide{main.unit_price_cents} * portions));
    main.note = kitchen_ops::clip_optional_text(dish.note, kNoteChars);
    // Copied, not moved: the options and the payload still read main below.
    out.lines.push_back(main);

    json modifiers = json::array();
    // Holds one entry per option, empty ones too, so that its index matches the option lines.
    std::vector<std::optional<CatalogueItem>> option_items;
    for (const ChosenOption& chosen : dish.options) {
      VORLEK_TRY_AS(const auto modifier, repo::restaurant::modifier(conn, chosen.modifier_uuid), errors::from_db);
      if (!modifier) return std::unexpected(not_offered(item.name));
      const std::int64_t count = std::clamp<std::int64_t>(chosen.quantity, 1, kMaxOptionCount);
      TabLine option = new_line(sale_uuid, position, staff_uuid, now_ms, seat, course);
      option.parent_line_uuid = main.uuid;
      option.modifier_uuid = modifier->uuid;
      option.name = modifier->name;
      option.item_uuid = modifier->item_uuid;
      option.variant_uuid = modifier->variant_uuid;
      // An option without an item of its own counts as one whole piece per choice and portion.
      // With 250 thousandths per parent, chosen twice on 3 portions, the quantity is 250 * 2 * 3 =
      // 1500.
      const std::int64_t per_parent = modifier->item_uuid ? modifier->quantity_per_parent.thousandths : 1000;
      VORLEK_TRY(option.quantity.thousandths, checked_cents(money::Wide{per_parent} * count * portions));
      VORLEK_TRY(option.charged_cents, checked_cents(money::Wide{modifier->price_cents} * count * portions));
      // The quantity can come out as zero, which cannot be divided by; the listed price is kept
      // instead.
      if (option.quantity.thousandths == 0) {
        option.unit_price_cents = modifier->price_cents;
      } else {
        // The price is restated per whole unit so that it fits the quantity: 60 cents twice on 3
        // portions charge 360, and 360 * 1000 / 1500 gives 240.
        VORLEK_TRY(option.unit_price_cents,
                   checked_cents(money::Wide{option.charged_cents} * 1000 / option.quantity.thousandths));
      }
      std::optional<CatalogueItem> option_item;
      if (modifier->item_uuid) {
        VORLEK_TRY_AS(option_item, repo::catalogue::load_item(conn, *modifier->item_uuid), errors::from_db);
        if (option_item && option_item->age_restricted) out.needs_age_check = true;
      }
      option_items.push_back(std::move(option_item));
      // The payload names the count and price as chosen, not the scaled quantity and restated
      // price of the line.
      modifiers.push_back(json{{"uuid", option.uuid},
                               {"modifier_uuid", modifier->uuid},
                               {"name", modifier->name},
                               {"quantity", count},
                               {"unit_price_cents", modifier->price_cents}});
      out.lines.push_back(std::move(option));
    }

    out.payload_lines.push_back(json{{"uuid", main.uuid},
                                     {"service_uuid", item.uuid},
                                     {"variant_uuid", json_or_null(main.variant_uuid)},
                                     {"quantity", portions},
                                     {"unit_price_cents", main.unit_price_cents},
                                     {"discount_cents", 0},
                                     {"note", json_or_null(main.note)},
                                     {"seat", json_or_null(seat)},
                                     {"course", json_or_null(course)},
                                     {"modifiers", std::move(modifiers)}});

    // Copies: appending deposit lines below moves the lines these would point into.
    std::vector<std::pair<TabLine, CatalogueItem>> sources{{out.lines[first], item}};
    for (std::size_t i = 0; i < option_items.size(); ++i) {
      if (option_items[i]) sources.emplace_back(out.lines[first + 1 + i], *option_items[i]);
    }
    for (const auto& [line, line_item] : sources) {
      // A deposit item takes no deposit itself, so deposits do not chain.
      if (line_item.is_deposit || !line_item.deposit_item_uuid) continue;
      VORLEK_TRY_AS(const auto deposit_item, repo::catalogue::load_item(conn, *line_item.deposit_item_uuid),
                    errors::from_db);
      if (!deposit_item || !deposit_item->is_deposit || deposit_item->uuid == line_item.uuid) continue;
      // Rounds half up to whole deposits: one deposit per unit on 1500 thousandths gives (1500 +
      // 500) / 1000 = 2, while 400 gives 0 and adds no line.
      const money::Wide units =
          (money::Wide{std::max<std::int64_t>(line_item.deposit_quantity, 1)} * line.quantity.thousandths + 500) /
          1000;
      if (units < 1 || !money::fits(units)) continue;
      TabLine deposit = new_line(sale_uuid, position, staff_uuid, now_ms, seat, course);
      deposit.deposit_for_line_uuid = line.uuid;
      deposit.item_uuid = deposit_item->uuid;
      deposit.name = deposit_item->name;
      VORLEK_TRY(deposit.quantity.thousandths, checked_cents(units * 1000));
      deposit.unit_price_cents = deposit_item->price_cents;
      VORLEK_TRY(deposit.charged_cents, checked_cents(money::Wide{deposit_item->price_cents} * units));
      out.payload_lines.push_back(json{{"uuid", deposit.uuid},
                                       {"service_uuid", deposit_item->uuid},
                                       {"quantity", static_cast<std::int64_t>(units)},
                                       {"unit_price_cents", deposit.unit_price_cents},
                                       {"discount_cents", 0},
                                       {"seat", json_or_null(seat)},
                                       {"course", json_or_null(course)},
                                       {"deposit_for_line_uuid", line.uuid},
                                       {"modifiers", json::array()}});
      out.lines.push_back(std::move(deposit));
    }
  }
  return out;
}

// True tells that the confirmation was recorded just now, in the caller's tab object only. A bill
// confirmed before is not asked again and keeps its first time and person.
std::expected<bool, errors::PosError> confirm_age_for_lines(std::string_view staff_uuid, repo::restaurant::Tab& tab,
                                                            bool needs_age_check, bool age_confirmed,
                                                            std::int64_t now_ms) {
  if (!needs_age_check || tab.age_confirmed_at) return false;
  if (!age_confirmed) return std::unexpected(errors::PosError(errors::kinds::AgeCheckNeeded{}));
  tab.age_confirmed_at = now_ms;
  tab.age_confirmed_by_staff_uuid = std::string(staff_uuid);
  return true;
}

json lines_added_payload(const repo::restaurant::Tab& tab, const std::vector<json>& payload_lines, bool with_age) {
  json payload = {{"lines", payload_lines}};
  // Both fields must be set; otherwise the payload goes without any age entry.
  if (with_age && tab.age_confirmed_at && tab.age_confirmed_by_staff_uuid) {
    payload["age_confirmed_at"] = selling::rfc3339_from_ms(*tab.age_confirmed_at);
    payload["age_confirmed_by_user_uuid"] = *tab.age_confirmed_by_staff_uuid;
    payload["age_confirmed_through"] = "self";
  }
  return payload;
}

std::expected<bool, errors::PosError> payment_in_progress(db::Connection& conn, std::string_view sale_uuid,
                                                          std::int64_t now_ms) {
  VORLEK_TRY_AS(const auto state, repo::restaurant::tab_shared_state(conn, sale_uuid), errors::from_db);
  // The bill's own mark runs out: one exactly OWN_HOLD_WINDOW_MS old no longer counts. The hold
  // below has no time limit here.
  if (state.paying_since && *state.paying_since > now_ms - shared_bills::OWN_HOLD_WINDOW_MS) return true;
  return state.payment_hold.has_value();
}

// Tells whether a line's portions must stay as they are. all_lines has to hold the option lines
// too, since a package on an option locks its dish.
bool line_quantity_locked(const TabLine& line, const std::vector<TabLine>& all_lines,
                          const std::vector<std::string>& package_line_uuids) {
  if (line.quantity_fixed || !line.item_uuid || line.package_name) return true;
  const std::int64_t q = line.quantity.thousandths;
  // Just whole portions can change: 2000 passes, 1500 is locked.
  if (q <= 0 || q % 1000 != 0) return true;
  if (std::ranges::find(package_line_uuids, line.uuid) != package_line_uuids.end()) return true;
  return std::ranges::any_of(all_lines, [&](const TabLine& other) {
    return other.parent_line_uuid == line.uuid && other.package_name.has_value();
  });
}

// Options are compared per portion, so lines of different size can match: an option of 4000 on 2
// portions and one of 2000 on 1 portion both give 2000.
DishKey dish_key(const TabLine& line, const std::vector<TabLine>& all_lines) {
  DishKey key;
  key.seat = line.seat;
  // A line without a course equals one set to course 1.
  key.course = line.course.value_or(1);
  key.item_uuid = line.item_uuid;
  key.variant_uuid = line.variant_uuid;
  key.note = kitchen_ops::clip_optional_text(line.note, kNoteChars);
  key.unit_price_cents = line.unit_price_cents;
  // At least 1, because it divides below.
  const std::int64_t dish_quantity = std::max<std::int64_t>(line.quantity.thousandths, 1);
  for (const TabLine& option : all_lines) {
    if (option.parent_line_uuid != line.uuid) continue;
    const auto per_portion =
        money::narrow(money::div_round(money::Wide{option.quantity.thousandths} * 1000, dish_quantity));
    key.options.emplace_back(option.modifier_uuid, per_portion.value_or(0), option.unit_price_cents);
  }
  // Sorting makes the order of choosing irrelevant; same_options compares element by element and
  // relies on it.
  std::ranges::sort(key.options);
  return key;
}

bool same_options(const std::vector<OptionKey>& a, const std::vector<OptionKey>& b) { return a == b; }

std::optional<TabLine> mergeable_line(const std::vector<TabLine>& all_lines,
                                      const std::vector<std::string>& package_line_uuids, const DishKey& new_key,
                                      const std::optional<std::string>& except_line_uuid) {
  // Goes from the end, so the last matching line in the list wins.
  for (auto it = all_lines.rbegin(); it != all_lines.rend(); ++it) {
    const TabLine& line = *it;
    // Options and deposits belong to another line and are no targets; a sent line is also left as
    // it is, so later portions get a line of their own.
    if (line.parent_line_uuid || line.deposit_for_line_uuid || line.sent_at || line.awaiting_confirmation) continue;
    if (line.discount_cents != 0 || line.uuid == except_line_uuid) continue;
    if (line_quantity_locked(line, all_lines, package_line_uuids)) continue;
    const DishKey key = dish_key(line, all_lines);
    if (key.item_uuid != new_key.item_uuid || key.variant_uuid != new_key.variant_uuid || key.note != new_key.note ||
        key.seat != new_key.seat || key.course != new_key.course) {
      continue;
    }
    // A new key without a price accepts a line at any price.
    if (new_key.unit_price_cents && key.unit_price_cents != new_key.unit_price_cents) continue;
    if (!same_options(key.options, new_key.options)) continue;
    return line;
  }
  return std::nullopt;
}

}  // namespace restaurant_ops
