/*
 * Turns the structs behind the restaurant screens into compact JSON text. Each json::Table
 * specialisation pairs a struct's keys with the members they come from, and json::write and
 * json::to_text follow those lists into nested structs, from a floor plan to its tables to their
 * reservations. The outermost RestaurantView has no such list: its serialize() builds the object
 * by hand, because some of its members are written by restaurant_lists functions. Riders and dish
 * options go through json::to_text alone.
 */
#include "records/restaurant_view.hpp"

#include "records/record_json.hpp"

namespace {

// A table's bill, written by the summary's own writer.
struct TableBillText {
  // Appends to the caller's text, so the bill lands in the middle of the table object being built.
  // The summary's serialize() already gives JSON text, so it is added raw; writing it as a string
  // value would quote and escape it.
  static void write_text(std::string& out, const std::optional<TabSummary>& tab) {
    if (tab) {
      out += tab->serialize();
    } else {
      // A table without an open bill still needs a value after its "tab" key, or the object would
      // not parse.
      out += "null";
    }
  }
};

}  // namespace

// The specialisations stand above the functions that use them: C++ wants an explicit
// specialisation declared before the first use that would instantiate it.
template <>
struct json::Table<TableReservation> {
  using R = TableReservation;
  static constexpr std::string_view name = "struct TableReservation";
  static constexpr auto fields = std::tuple{
      json::field("reservation_uuid", &R::reservation_uuid),
      json::field("local_time", &R::local_time),
      json::field("guest_name", &R::guest_name),
      json::field("party_size", &R::party_size),
      json::field("status", &R::status),
      json::field("status_words", &R::status_words),
      json::field("package_name", &R::package_name),
  };
};

template <>
struct json::Table<TableView> {
  using T = TableView;
  static constexpr std::string_view name = "struct TableView";
  // Moving an entry moves its key in the text. Only "tab" names its own writer, TableBillText;
  // "reservation" relies on the table above.
  static constexpr auto fields = std::tuple{
      json::field("uuid", &T::uuid),
      json::field("name", &T::name),
      json::field("seats", &T::seats),
      json::field("shape", &T::shape),
      json::field("x", &T::x),
      json::field("y", &T::y),
      json::field("width", &T::width),
      json::field("height", &T::height),
      json::field_as<TableBillText>("tab", &T::tab),
      json::field("more_bills", &T::more_bills),
      json::field("reservation", &T::reservation),
  };
};

template <>
struct json::Table<FloorPlanView> {
  using F = FloorPlanView;
  static constexpr std::string_view name = "struct FloorPlanView";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &F::uuid),
      json::field("name", &F::name),
      json::field("width", &F::width),
      json::field("height", &F::height),
      json::field("tables", &F::tables),
  };
};

template <>
struct json::Table<ServiceChargeView> {
  using S = ServiceChargeView;
  static constexpr std::string_view name = "struct ServiceChargeView";
  // An empty basis_points comes out as null, which keeps it distinct from a charge of 0.
  static constexpr auto fields = std::tuple{
      json::field("basis_points", &S::basis_points),
      json::field("label", &S::label),
      json::field("on_takeaway", &S::on_takeaway),
  };
};

template <>
struct json::Table<Rider> {
  static constexpr std::string_view name = "struct Rider";
  static constexpr auto fields = std::tuple{
      json::field("staff_uuid", &Rider::staff_uuid),
      json::field("name", &Rider::name),
  };
};

template <>
struct json::Table<DishOption> {
  using O = DishOption;
  static constexpr std::string_view name = "struct DishOption";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &O::uuid),
      json::field("name", &O::name),
      json::field("price_cents", &O::price_cents),
      json::field("sold_out", &O::sold_out),
  };
};

template <>
struct json::Table<DishOptionGroup> {
  using G = DishOptionGroup;
  static constexpr std::string_view name = "struct DishOptionGroup";
  // The DishOption list goes out under the key "modifiers". An empty max_select becomes null, so
  // "no limit" is not mistaken for a limit of 0.
  static constexpr auto fields = std::tuple{
      json::field("uuid", &G::uuid),
      json::field("name", &G::name),
      json::field("min_select", &G::min_select),
      json::field("max_select", &G::max_select),
      json::field("modifiers", &G::modifiers),
  };
};

template <>
struct json::Table<DishOptions> {
  using D = DishOptions;
  static constexpr std::string_view name = "struct DishOptions";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &D::item_uuid),
      json::field("name", &D::name),
      json::field("price_cents", &D::price_cents),
      json::field("sold_out", &D::sold_out),
      json::field("age_restricted", &D::age_restricted),
      json::field("groups", &D::groups),
  };
};

namespace {

// Appends one key and its value but no comma, so the caller places the separators:
// write_field(out, "enabled", true) adds "enabled":true.
template <class T>
void write_field(std::string& out, std::string_view key, const T& value) {
  json::write_string(out, key);
  out += ':';
  json::write(out, value);
}

}  // namespace

// The lists of bill records come from their own writers (records/tab_views.hpp).
std::string RestaurantView::serialize() const {
  // No member is ever skipped, so the commas between them can be unconditional. A member written
  // only sometimes would have to take its comma with it.
  std::string out = "{";
  write_field(out, "enabled", enabled);
  out += ',';
  write_field(out, "kitchen_tickets", kitchen_tickets);
  out += ',';
  write_field(out, "service_charge", service_charge);
  out += ',';
  write_field(out, "void_reasons", void_reasons);
  out += ',';
  write_field(out, "floor_plans", floor_plans);
  out += ',';
  // The restaurant_lists calls are handed no key, so they must add it themselves along with the
  // list; the comma after each is still added here.
  restaurant_lists::write_other_tabs(out, other_tabs);
  out += ',';
  restaurant_lists::write_tickets_not_printed(out, tickets_not_printed);
  out += ',';
  restaurant_lists::write_tickets_not_on_screen(out, tickets_not_on_screen);
  out += ',';
  restaurant_lists::write_sold_out(out, sold_out);
  out += ',';
  write_field(out, "quick_sign_in", quick_sign_in);
  out += ',';
  write_field(out, "shared_bills", shared_bills);
  out += ',';
  restaurant_lists::write_orphaned(out, orphaned);
  out += '}';
  return out;
}

// Gives a bare array with no object around it, each element shaped by Table<Rider>.
std::string Rider::serialize(const std::vector<Rider>& riders) { return json::to_text(riders); }

std::string DishOptions::serialize() const { return json::to_text(*this); }
