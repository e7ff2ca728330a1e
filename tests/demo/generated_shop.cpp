/*
 * Builds the entity lists, payments and summary of a made-up shop from a handful of counts.
 * `Layout` turns a place in the catalogue into a kind of item and a number within that kind, and
 * `item_at` passes that number to the kind's builder. The builders depend only on their arguments,
 * so the catalogue, quick keys, pack contents and summary can each make the same record again and
 * agree on its uuid, name and price. Catalogue items are computed when asked for, while the
 * shorter lists are built once and shared. Options are checked and read before the scenario is
 * changed.
 */
#include "tests/demo/generated_shop.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace demo {
namespace {

using nlohmann::json;

constexpr std::string_view kBranch = "demo-branch";
// The unit ids appear in the unit records and in the items' `stock_unit_uuid`; sharing the
// constants keeps both ends equal.
constexpr std::string_view kPieces = "gen-unit-pc";
constexpr std::string_view kKilograms = "gen-unit-kg";
constexpr std::string_view kDepositItem = "gen-deposit";
constexpr std::string_view kLayout = "gen-layout";
constexpr std::int64_t kDepositCents = 1000;
constexpr std::int64_t kLabelGrams = 250;  // the weight the summary's example labels are printed for

// A category is referred to by its index in `kCategories`, which also becomes its `position` in
// the entity list.
struct Category {
  std::string_view uuid;
  std::string_view name;
};
constexpr std::array<Category, 7> kCategories{{{"gen-cat-groceries", "Groceries"},
                                              {"gen-cat-drinks", "Drinks"},
                                              {"gen-cat-bakery", "Bakery"},
                                              {"gen-cat-household", "Household"},
                                              {"gen-cat-fresh", "Fresh produce"},
                                              {"gen-cat-adult", "Alcohol and tobacco"},
                                              {"gen-cat-packs", "Packs"}}};
// Indexes into `kCategories`. Reordering that array means changing these and the numbers in
// `kProducts` too.
constexpr std::size_t kDrinks = 1, kFresh = 4, kAdult = 5, kPacks = 6;

struct Product {
  std::string_view name;
  std::size_t category;
};
constexpr std::array<Product, 16> kProducts{{{"Maize flour", 0}, {"Wheat flour", 0}, {"Rice", 0}, {"Sugar", 0},
                                            {"Cooking oil", 0}, {"Salt", 0}, {"Beans", 0}, {"Spaghetti", 0},
                                            {"Tea leaves", 1}, {"Coffee", 1}, {"Milk", 1}, {"Bread", 2},
                                            {"Biscuits", 2}, {"Margarine", 2}, {"Bar soap", 3}, {"Toothpaste", 3}}};
constexpr std::array<std::string_view, 12> kBrands{"Savanna", "Baraka", "Tumaini", "Jua",   "Nyota",  "Mlima",
                                                   "Pwani",   "Simba",  "Upendo",  "Zuri", "Kilele", "Amani"};
constexpr std::array<std::string_view, 4> kSizes{"250g", "500g", "1kg", "2kg"};
constexpr std::array<std::string_view, 8> kProduce{"Tomatoes", "Onions",  "Potatoes", "Bananas",
                                                   "Beef",     "Carrots", "Mangoes",  "Sukuma wiki"};
constexpr std::array<std::string_view, 6> kBottles{"Cola 500ml",   "Orange soda 500ml", "Lemon soda 500ml",
                                                   "Tonic 300ml", "Ginger ale 300ml",  "Soda water 500ml"};
constexpr std::array<std::string_view, 6> kAdultItems{"Lager 500ml",  "Red wine 750ml", "Cigarettes 20s",
                                                      "Whisky 250ml", "Cider 330ml",    "Gin 250ml"};
constexpr std::array<std::string_view, 4> kPackNames{"Breakfast pack", "Baking pack", "Tea time pack", "Pantry pack"};
constexpr std::array<std::string_view, 5> kPayers{"ACHIENG OTIENO", "BRIAN MWANGI", "GRACE WANJIKU", "KEVIN OCHIENG",
                                                  "MERCY NJERI"};

// The width is a minimum, never a limit: `padded(7, 3)` gives "007", `padded(1234, 3)` gives
// "1234". Codes of fixed length therefore need values that fit their width.
std::string padded(std::size_t value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*zu", width, value);
  return text;
}

// A name for the n-th of a short list, numbered once the list runs out.
std::string nth_name(std::span<const std::string_view> names, std::size_t n) {
  // With eight names, n = 8 starts over and gives "Tomatoes 2". The list must not be empty, as its
  // size is the divisor.
  std::string name(names[n % names.size()]);
  if (n >= names.size()) name += " " + std::to_string(n / names.size() + 1);
  return name;
}

// Expects exactly twelve digits. The item builders join a four-digit prefix and a number padded to
// eight, which holds for numbers below 100,000,000.
std::string ean13(std::string twelve) { return twelve + ean13_check_digit(twelve); }

// A missing member gives the default, but a member of the wrong type, such as a string, makes
// nlohmann's `value` throw a type_error instead.
std::size_t option(const json& options, std::string_view name, std::size_t otherwise) {
  return options.value(std::string(name), otherwise);
}

// The shop's items, counted in this order: the deposit item, weighed items, bottles, age-restricted
// items, packs, then the items sold by the piece.
struct Layout {
  std::size_t weighed, bottles, adult, packs, pieces;

  // The leading 1 is the deposit item, which exists even when all the other counts are zero.
  std::size_t count() const { return 1 + weighed + bottles + adult + packs + pieces; }
  std::size_t first_weighed() const { return 1; }
  // Each start is the previous start plus the previous kind's count, so a kind with no items
  // shares its start with the next one and gets an empty range.
  std::size_t first_bottle() const { return first_weighed() + weighed; }
  std::size_t first_adult() const { return first_bottle() + bottles; }
  std::size_t first_pack() const { return first_adult() + adult; }
  std::size_t first_piece() const { return first_pack() + packs; }
};

// Holds the defaults: sold by the piece and without stock tracking. Builders overwrite what
// differs. `order` is the number within the kind, so `sort_order` begins at 0 again for each kind.
json base_item(std::string uuid, std::string name, std::int64_t cents, std::size_t category, std::size_t order) {
  return {{"uuid", std::move(uuid)},
          {"name", std::move(name)},
          {"kind", "product"},
          {"price_cents", cents},
          {"category_uuid", kCategories[category].uuid},
          {"stock_unit_uuid", kPieces},
          {"tracks_stock", false},
          {"sort_order", order},
          {"is_active", true}};
}

// The first `out_of_stock` pieces track stock; the stock levels in `add_generated_shop` are made
// for the same ones.
json piece_item(std::size_t n, std::size_t out_of_stock) {
  const std::size_t combos = kProducts.size() * kBrands.size() * kSizes.size();
  const Product& product = kProducts[n % kProducts.size()];
  // The product changes with every item, the brand every 16 and the size every 192. So n = 17 is
  // "Baraka Wheat flour 250g" and n = 200 is "Savanna Tea leaves 500g".
  std::string name = std::string(kBrands[(n / kProducts.size()) % kBrands.size()]) + " " + std::string(product.name) +
                     " " + std::string(kSizes[(n / (kProducts.size() * kBrands.size())) % kSizes.size()]);
  // All 768 combinations are used up at n = 768, which becomes "Savanna Maize flour 250g 2", so
  // names stay distinct.
  if (n >= combos) name += " " + std::to_string(n / combos + 1);
  // Scatters prices from 5000 to 24950 cents in steps of 50. 7919 shares no factor with 400, so
  // 400 items in a row all differ in price; n = 1 gives 319 steps, or 20950.
  const auto cents = static_cast<std::int64_t>(5000 + (n * 7919 % 400) * 50);
  json item = base_item("gen-unit-" + padded(n + 1, 6), std::move(name), cents, product.category, n);
  // Pieces, bottles, age-restricted items and packs each have their own prefix, 6164 to 6167, so
  // equal numbers in two kinds still give different barcodes.
  item["barcode"] = ean13("6164" + padded(n + 1, 8));
  item["sku"] = "GP-" + padded(n + 1, 6);
  if (n < out_of_stock) item["tracks_stock"] = true;
  return item;
}

// Starting at 10001 gives five digits without padding, the width of the item code in a price
// label, up to n = 89998.
std::string weighed_plu(std::size_t n) { return std::to_string(10001 + n); }
std::int64_t weighed_price(std::size_t n) { return static_cast<std::int64_t>(12000 + (n % 20) * 1000); }

json weighed_item(std::size_t n) {
  json item = base_item("gen-weighed-" + std::to_string(n + 1), nth_name(kProduce, n), weighed_price(n), kFresh, n);
  item["pricing_type"] = "per_unit";
  item["price_unit"] = "kg";
  // Replaces the piece unit set by `base_item`, as the price is per kilogram.
  item["stock_unit_uuid"] = kKilograms;
  item["plu_code"] = weighed_plu(n);
  return item;
}

json bottle_item(std::size_t n) {
  json item = base_item("gen-bottle-" + std::to_string(n + 1), nth_name(kBottles, n), 6000, kDrinks, n);
  item["barcode"] = ean13("6165" + padded(n + 1, 8));
  // Points at the item `item_at` makes for index 0, which is there in every layout.
  item["deposit_item_uuid"] = kDepositItem;
  item["deposit_quantity"] = 1;
  return item;
}

json adult_item(std::size_t n) {
  json item = base_item("gen-adult-" + std::to_string(n + 1), nth_name(kAdultItems, n),
                        static_cast<std::int64_t>(25000 + (n % 6) * 5000), kAdult, n);
  item["barcode"] = ean13("6166" + padded(n + 1, 8));
  item["age_restricted"] = true;
  return item;
}

// Pack n holds pieces 2n and 2n + 1, in quantities 1 and 2, wrapping round at the number of
// pieces: with 40 pieces, pack 20 holds pieces 0 and 1 again.
json pack_item(std::size_t n, const Layout& layout, std::size_t out_of_stock) {
  json item = base_item("gen-pack-" + std::to_string(n + 1), nth_name(kPackNames, n),
                        static_cast<std::int64_t>(30000 + (n % 4) * 10000), kPacks, n);
  item["barcode"] = ean13("6167" + padded(n + 1, 8));
  json contents = json::array();
  // The second condition keeps the modulo below from dividing by zero and stops a shop with a
  // single piece from listing it twice.
  for (std::size_t k = 0; k < 2 && k < layout.pieces; ++k) {
    const json piece = piece_item((n * 2 + k) % layout.pieces, out_of_stock);
    contents.push_back({{"service_uuid", piece["uuid"]}, {"name", piece["name"]}, {"quantity", k + 1}});
  }
  // Without pieces the pack still gets one entry, which has a name but no `service_uuid`.
  if (contents.empty()) contents.push_back({{"name", "Surprise"}, {"quantity", 1}});
  item["package_items"] = std::move(contents);
  return item;
}

// With the default counts the weighed items start at 1, bottles at 5, age-restricted items at 8,
// packs at 11 and pieces at 13, so i = 12 is the second pack. The tests must stay in ascending
// order, as each checks only the upper end. `i` must be below `count()`.
json item_at(std::size_t i, const Layout& layout, std::size_t out_of_stock) {
  if (i == 0) {
    json deposit = base_item(std::string(kDepositItem), "Bottle deposit", kDepositCents, kDrinks, 0);
    deposit.erase("category_uuid");
    deposit["is_deposit"] = true;
    return deposit;
  }
  if (i < layout.first_bottle()) return weighed_item(i - layout.first_weighed());
  if (i < layout.first_adult()) return bottle_item(i - layout.first_bottle());
  if (i < layout.first_pack()) return adult_item(i - layout.first_adult());
  if (i < layout.first_piece()) return pack_item(i - layout.first_pack(), layout, out_of_stock);
  return piece_item(i - layout.first_piece(), out_of_stock);
}

// The callback holds the array through a shared pointer, so copies of the callback share one array
// and it outlives this call. Each lookup returns a copy of the record; `i` must be below the
// count.
EntitySource listed(std::string name, json records) {
  auto shared = std::make_shared<const json>(std::move(records));
  const std::size_t count = shared->size();
  return {std::move(name), count, [shared](std::size_t i) { return (*shared)[i]; }};
}

// Keys the item lacks are left out rather than set to null. The check is also needed because
// reading a missing key of a const json is undefined.
json picked(const json& item, std::initializer_list<const char*> keys) {
  json out = json::object();
  for (const char* key : keys)
    if (item.contains(key)) out[key] = item[key];
  return out;
}

// For n = 1 the id is "SGLB007919", the amount 100000 cents and the masked number ends in 137. The
// last part stays within 100 to 999, so it always has three digits.
json mpesa_payment(std::size_t n) {
  return {{"uuid", "gen-mpesa-" + std::to_string(n + 1)},
          {"trans_id", "SGL" + std::string(1, static_cast<char>('A' + n % 26)) + padded(n * 7919 % 1000000, 6)},
          {"amount_cents", static_cast<std::int64_t>(50000 * (n % 5 + 1))},
          {"payer_name", kPayers[n % kPayers.size()]},
          {"msisdn_masked", "2547******" + padded(100 + n * 37 % 900, 3)},
          {"location_uuid", kBranch},
          {"status", "unclaimed"}};
}

}  // namespace

char ean13_check_digit(std::string_view twelve) {
  int sum = 0;
  for (std::size_t i = 0; i < 12 && i < twelve.size(); ++i) sum += (twelve[i] - '0') * (i % 2 == 0 ? 1 : 3);
  // The outer modulo turns 10 into 0. For 616400000001 the sum is 12 + 3 * 6 = 30, so the digit is
  // 0 and not a tenth value beyond '9'.
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// `plu` must begin with a number, or `std::stoul` throws. Code and price must each fit five digits
// for the label to have thirteen: 10001 at 3000 cents gives 2110001030000.
std::string scale_price_label(std::string_view plu, std::int64_t price_cents) {
  std::string code = "21" + padded(std::stoul(std::string(plu)), 5) + padded(static_cast<std::size_t>(price_cents), 5);
  return code + ean13_check_digit(code);
}

void add_generated_shop(const json& options, Scenario& scenario) {
  if (!options.is_object()) throw ScenarioError{"branch.shop must be an object"};
  // A misspelt option is refused by name instead of quietly falling back to its default.
  for (const auto& [key, _] : options.items())
    if (key != "items" && key != "weighed" && key != "bottles" && key != "age_restricted" && key != "packages" &&
        key != "quick_key_pages" && key != "keys_per_page" && key != "out_of_stock" && key != "mpesa_payments")
      throw ScenarioError{"unknown member \"" + key + "\" in branch.shop"};
  // The values follow the member order of `Layout`, so "items", the number of pieces, comes last.
  const Layout layout{option(options, "weighed", 4), option(options, "bottles", 3),
                      option(options, "age_restricted", 3), option(options, "packages", 2),
                      option(options, "items", 40)};
  // Limited to the pieces that exist, since the stock levels below refer to pieces by number.
  const std::size_t out_of_stock = std::min(option(options, "out_of_stock", 1), layout.pieces);
  const std::size_t pages = option(options, "quick_key_pages", 3);
  // Position 0 of a page is its category key, so two is the least that leaves room for an item.
  const std::size_t per_page = std::max<std::size_t>(option(options, "keys_per_page", 8), 2);
  const std::size_t payments = option(options, "mpesa_payments", 3);

  json units = json::array({{{"uuid", kPieces}, {"name", "Piece"}, {"symbol", "pc"}, {"allows_decimals", false}},
                            {{"uuid", kKilograms}, {"name", "Kilogram"}, {"symbol", "kg"}, {"allows_decimals", true}}});
  json categories = json::array();
  for (std::size_t c = 0; c < kCategories.size(); ++c)
    categories.push_back({{"uuid", kCategories[c].uuid}, {"name", kCategories[c].name}, {"position", c}});
  // Describes the labels `scale_price_label` prints; prefix and both lengths must change together
  // with that function.
  json formats = json::array({{{"uuid", "gen-scale-price"},
                               {"name", "Price label"},
                               {"prefix", "21"},
                               {"item_code_length", 5},
                               {"value_length", 5},
                               {"value_type", "price"},
                               {"value_decimals", 2},
                               {"has_value_check_digit", false},
                               {"is_active", true}}});
  json stock = json::array();
  for (std::size_t n = 0; n < out_of_stock; ++n)
    stock.push_back({{"catalogue_item_uuid", piece_item(n, out_of_stock)["uuid"]},
                     {"catalogue_variant_uuid", nullptr},
                     {"branch_uuid", kBranch},
                     {"quantity", -2}});

  // Quick keys: a category key first on every page, then the special items, then items by the piece.
  std::vector<std::size_t> keyed;
  // Starts at 1 to keep the deposit item off the keys.
  for (std::size_t i = 1; i < layout.first_piece(); ++i) keyed.push_back(i);
  // Pieces only fill up to `pages * per_page`, so a huge catalogue does not make a huge list. By
  // default that is 24 entries, of which the 3 * 7 item keys use 21.
  for (std::size_t i = layout.first_piece(); i < layout.count() && keyed.size() < pages * per_page; ++i)
    keyed.push_back(i);
  json layouts = json::array();
  json keys = json::array();
  // Without pages, or with the deposit as the only item, there is no layout and no key; this also
  // keeps the modulo by `keyed.size()` from dividing by zero.
  if (pages > 0 && !keyed.empty()) {
    layouts.push_back({{"uuid", kLayout}, {"branch_uuid", kBranch}, {"name", "Main"}, {"columns", 4},
                       {"is_default", true}});
    std::size_t next = 0;
    for (std::size_t page = 1; page <= pages; ++page) {
      const Category& category = kCategories[(page - 1) % kCategories.size()];
      keys.push_back({{"uuid", "gen-key-" + std::to_string(page) + "-0"}, {"layout_uuid", kLayout}, {"page", page},
                      {"position", 0}, {"category_uuid", category.uuid}, {"label", category.name}});
      for (std::size_t position = 1; position < per_page; ++position) {
        // `next` runs on across pages and wraps round, so a small shop repeats its items instead
        // of leaving keys blank.
        const json item = item_at(keyed[next++ % keyed.size()], layout, out_of_stock);
        keys.push_back({{"uuid", "gen-key-" + std::to_string(page) + "-" + std::to_string(position)},
                        {"layout_uuid", kLayout},
                        {"page", page},
                        {"position", position},
                        {"item_uuid", item["uuid"]},
                        {"label", item["name"]}});
      }
    }
  }

  scenario.entities.push_back(listed("unit", std::move(units)));
  scenario.entities.push_back(listed("catalogue_category", std::move(categories)));
  scenario.entities.push_back(listed("scale_barcode_format", std::move(formats)));
  // Captures by value, because the callback is called after this function's locals are gone.
  scenario.entities.push_back({"catalogue_item", layout.count(),
                               [layout, out_of_stock](std::size_t i) { return item_at(i, layout, out_of_stock); }});
  scenario.entities.push_back(listed("stock_level", std::move(stock)));
  scenario.entities.push_back(listed("quick_key_layout", std::move(layouts)));
  scenario.entities.push_back(listed("quick_key", std::move(keys)));

  json mpesa = json::array();
  for (std::size_t n = 0; n < payments; ++n) {
    MpesaPayment payment;
    payment.record = mpesa_payment(n);
    // Copies the record for the summary before the next line moves the payment away.
    mpesa.push_back(payment.record);
    scenario.payments.push_back(std::move(payment));
  }
  // Only ever switched on, so a value already true in the scenario survives a shop without
  // payments.
  if (payments > 0) scenario.serves_mpesa = true;

  // A few of each kind, for the tests to scan, pick and look for.
  constexpr std::size_t kShown = 5;
  const auto some = [&](std::size_t first, std::size_t count, std::initializer_list<const char*> keys_shown) {
    json out = json::array();
    for (std::size_t n = 0; n < count && n < kShown; ++n)
      out.push_back(picked(item_at(first + n, layout, out_of_stock), keys_shown));
    return out;
  };
  json weighed = some(layout.first_weighed(), layout.weighed, {"uuid", "name", "plu_code", "price_cents"});
  // Entry n of this list is weighed item n, so price and PLU can be worked out again from n.
  for (std::size_t n = 0; n < weighed.size(); ++n) {
    // Cents per kilogram times grams, rounded half up: 12000 * 250 / 1000 = 3000 cents for the
    // first item.
    const std::int64_t cents = (weighed_price(n) * kLabelGrams + 500) / 1000;
    weighed[n]["label_grams"] = kLabelGrams;
    weighed[n]["label_cents"] = cents;
    weighed[n]["label"] = scale_price_label(weighed_plu(n), cents);
  }
  json out_of_stock_items = json::array();
  for (std::size_t n = 0; n < out_of_stock && n < kShown; ++n)
    out_of_stock_items.push_back(picked(piece_item(n, out_of_stock), {"uuid", "name", "barcode"}));
  json summary_categories = json::array();
  for (const auto& c : kCategories) summary_categories.push_back({{"uuid", c.uuid}, {"name", c.name}});
  scenario.shop_summary = {
      {"item_count", layout.count()},
      {"deposit_item", picked(item_at(0, layout, out_of_stock), {"uuid", "name", "price_cents"})},
      {"pieces", some(layout.first_piece(), layout.pieces, {"uuid", "name", "barcode", "sku", "price_cents"})},
      {"weighed", weighed},
      {"bottles", some(layout.first_bottle(), layout.bottles, {"uuid", "name", "barcode", "price_cents"})},
      {"age_restricted", some(layout.first_adult(), layout.adult, {"uuid", "name", "barcode", "price_cents"})},
      {"packages",
       some(layout.first_pack(), layout.packs, {"uuid", "name", "barcode", "price_cents", "package_items"})},
      {"out_of_stock", out_of_stock_items},
      {"categories", summary_categories},
      {"quick_keys", {{"layout_uuid", layouts.empty() ? json(nullptr) : json(kLayout)},
                      {"pages", layouts.empty() ? 0 : pages},
                      {"keys_per_page", per_page}}},
      {"mpesa_payments", mpesa},
  };
}

}  // namespace demo
