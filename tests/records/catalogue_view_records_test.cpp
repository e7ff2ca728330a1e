/*
 * Fixes the JSON form of the records behind catalogue and recent sale views: key names, key order,
 * and null for values that are none. Each test builds a record, writes it and compares the whole
 * text. The records that are also read back must equal the value they came from, which shows that
 * no field is lost on the way.
 */
#include "records/catalogue_view_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace catalogue_view_records_test {

namespace {

// Optional fields that are none keep their key and are written as null, so a reader finds the same
// twelve keys for any sale. Designated initializers must follow the order in which the fields are
// declared, so reordering the struct stops this from compiling.
TEST(CatalogueViewJson, RecentSaleWritesEveryFieldInOrderWithNulls) {
  RecentSale sale{.sale_uuid = "s1",
                  .receipt_number = "R-0001",
                  .sold_at = 1765800000000,
                  .total_cents = 12500,
                  .status = "voided",
                  .payment_method = std::nullopt,
                  .staff_name = "Wanjiru",
                  .customer_name = std::nullopt,
                  .line_count = 3,
                  .in_current_shift = true,
                  .synced = false,
                  .has_returns = true};
  // The adjacent raw literals join into one string without any separator, so each piece has to
  // carry its own commas.
  EXPECT_EQ(json::to_text(sale),
            R"({"sale_uuid":"s1","receipt_number":"R-0001","sold_at":1765800000000,"total_cents":12500,)"
            R"("status":"voided","payment_method":null,"staff_name":"Wanjiru","customer_name":null,"line_count":3,)"
            R"("in_current_shift":true,"synced":false,"has_returns":true})");
  EXPECT_EQ(json::to_text(std::vector<RecentSale>{}), "[]");
}

TEST(CatalogueViewJson, CategoryEntryWritesANullParent) {
  EXPECT_EQ(json::to_text(CategoryEntry{"c1", std::nullopt, "Drinks", 4}),
            R"({"category_uuid":"c1","parent_uuid":null,"name":"Drinks","item_count":4})");
}

// Stock is held in thousandths and written as quoted text with three decimals: Quantity{1500}
// becomes "1.500". Prices stay plain integers.
TEST(CatalogueViewJson, CatalogueListItemWritesStockAsQuantityTextAndPackagesInTheirOwnForm) {
  CatalogueListItem item{.item_uuid = "i1",
                         .variant_uuid = std::nullopt,
                         .name = "Full wash",
                         .sku = "FW",
                         .barcode = std::nullopt,
                         .price_cents = 80000,
                         .category_name = std::nullopt,
                         .image_url = std::nullopt,
                         .unit_symbol = "pc",
                         .available_stock = pricing::Quantity{1500},
                         .tracks_stock = true,
                         .is_service = true,
                         .age_restricted = false,
                         .package_items = {PackageItem{7, std::nullopt, "Vacuum", 2, {"car"}}}};
  const std::string text = json::to_text(item);
  EXPECT_EQ(
      text,
      R"({"item_uuid":"i1","variant_uuid":null,"name":"Full wash","sku":"FW","barcode":null,)"
      R"("price_cents":80000,"category_name":null,"image_url":null,"unit_symbol":"pc","available_stock":"1.500",)"
      R"("tracks_stock":true,"is_service":true,"age_restricted":false,)"
      R"("package_items":[{"service_id":7,"service_uuid":null,"name":"Vacuum","quantity":2,"vehicle_types":["car"]}]})");
  EXPECT_EQ(json::to_value(item)["package_items"][0]["name"], "Vacuum");

  // The record is read once from text and once from a JSON value, because these are separate entry
  // points that must agree on the same keys and forms.
  auto back = json::from_text<CatalogueListItem>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, item);
  auto from_value = json::from_value<CatalogueListItem>(json::to_value(item));
  ASSERT_TRUE(from_value.has_value()) << from_value.error().message;
  EXPECT_EQ(*from_value, item);

  // Changes the item only after the round trips above have been compared with it. Stock that is
  // none must be null rather than "0.000", and an empty list must stay `[]`.
  item.available_stock = std::nullopt;
  item.package_items.clear();
  EXPECT_NE(json::to_text(item).find(R"("available_stock":null,)"), std::string::npos);
  // The closing brace in the searched text also pins `package_items` as the last key.
  EXPECT_NE(json::to_text(item).find(R"("package_items":[]})"), std::string::npos);
}

// The first unit has no uuid and a factor of 1000, and the 25 kg bag has 25000, so factors are in
// thousandths of the kilogram. The bag's price is its own: 25 times 15000 would be 375000, but
// 350000 is written as given. List order is kept, and the default unit is marked by its flag and
// not by its position.
TEST(CatalogueViewJson, ItemOptionsNestsUnitsAndVariantsInOrder) {
  ItemOptions options{.item_uuid = "i1",
                      .name = "Rice",
                      .allows_decimals = true,
                      .sold_by_weight = true,
                      .priced_per_kg = true,
                      .units = {SaleUnitOption{std::nullopt, "Kilogram", "kg", 1000, 15000, true, false},
                                SaleUnitOption{"u1", "Bag of 25 kg", "bag", 25000, 350000, false, true}},
                      .variants = {VariantOption{"v1", "Basmati", 18000}}};
  EXPECT_EQ(json::to_text(options),
            R"({"item_uuid":"i1","name":"Rice","allows_decimals":true,"sold_by_weight":true,"priced_per_kg":true,)"
            R"("units":[{"item_unit_uuid":null,"name":"Kilogram","symbol":"kg","factor_milli":1000,)"
            R"("price_cents":15000,"allows_decimals":true,"is_default":false},)"
            R"({"item_unit_uuid":"u1","name":"Bag of 25 kg","symbol":"bag","factor_milli":25000,)"
            R"("price_cents":350000,"allows_decimals":false,"is_default":true}],)"
            R"("variants":[{"variant_uuid":"v1","name":"Basmati","price_cents":18000}]})");
  auto back = json::from_text<ItemOptions>(json::to_text(options));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, options);
}

}  // namespace

}  // namespace catalogue_view_records_test
