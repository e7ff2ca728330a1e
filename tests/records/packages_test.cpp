/*
 * Checks package items, package lines and whole reservation packages as they pass between JSON and
 * structs. Text readers are strict and report the place of an error, while PackageItem::from_json
 * takes a parsed value and gives the same kind of message without one. The from_change readers are
 * lenient: they convert or replace odd values and drop elements that lack something essential.
 * Writers emit every key in declared order, and the tests read their output back to prove that
 * nothing is lost. Small builders supply the expected values shared by the tables.
 */
#include "records/packages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace packages_test {

namespace {

// Name and quantity come first so that most rows can stop there. The struct itself is filled in
// the order service_id, service_uuid, name, quantity, vehicle_types, which is also the order of
// the array form.
PackageItem item(std::string name, std::int64_t quantity, std::optional<std::int64_t> service_id = std::nullopt,
                 std::optional<std::string> service_uuid = std::nullopt, std::vector<std::string> vehicles = {}) {
  return PackageItem{service_id, std::move(service_uuid), std::move(name), quantity, std::move(vehicles)};
}

// Service, name and amounts are fixed: quantity 2, unit price 150000 and discount 5000, in cents.
// The JSON rows repeat these numbers, so a change here must be made there too.
PackageLine line(std::string uuid, std::optional<std::string> variant = std::nullopt,
                 std::optional<std::string> note = std::nullopt) {
  return PackageLine{std::move(uuid), "svc1", std::move(variant), "Cake", 2, 150000, 5000, std::move(note)};
}

// Leaves uuid, final_numbers_at and both flags at their defaults, which the first reading row
// expects to be none and false.
ReservationPackage package(std::vector<PackageLine> lines) {
  ReservationPackage p;
  p.name = "Birthday set";
  p.price_per_head_cents = 250000;
  p.head_count = 12;
  // Equals 250000 a head times 12 heads. It is set by hand, so it has to follow if either factor
  // changes.
  p.total_cents = 3000000;
  p.lines = std::move(lines);
  return p;
}

// In the array form just the fifth value, the vehicle list, may be left off. As an object an item
// needs name and quantity; null or absent service fields give nullopt, and unknown keys are
// skipped even when they hold nested values. This strict reader keeps a quantity of -3 as it
// stands.
TEST(PackageItems, ReadColumnTextsAsObjectsOrArraysOfAtLeastFourValues) {
  const struct {
    std::string_view json;
    std::vector<PackageItem> want;
  } cases[] = {
      {"[]", {}},
      {" \n[ ]\t\r\n", {}},
      {R"([{"name":"Wash","quantity":2}])", {item("Wash", 2)}},
      {R"([{"vehicle_types":["saloon","van"],"quantity":1,"name":"Wax","service_uuid":"u1","service_id":7,
            "price":{"cents":[1,2]}}])",
       {item("Wax", 1, 7, "u1", {"saloon", "van"})}},
      {R"([{"service_id":null,"service_uuid":null,"name":"Wash","quantity":-3,"vehicle_types":[]}])",
       {item("Wash", -3)}},
      {R"([[null,null,"Wash",2],[7,"u1","Wax",9223372036854775807,["bus"]]])",
       {item("Wash", 2), item("Wax", std::numeric_limits<std::int64_t>::max(), 7, "u1", {"bus"})}},
  };
  for (const auto& c : cases) {
    auto got = PackageItem::from_json_text(c.json);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

// Numbers are not converted: 1.0 and "2" are refused as quantities, and 9223372036854775808 is one
// above the int64 maximum. A vehicle list may be absent but not null. The place is usually the end
// of the offending value, yet an object in place of the list is reported at its opening brace,
// column 1, and empty text at column 0.
TEST(PackageItems, RefuseBrokenColumnTextsWithThePlace) {
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"([[null,null,"Wash"]])", "invalid length 3, expected struct PackageItem with 5 elements at line 1 column 19"},
      {R"([{"name":"Wash"}])", "missing field `quantity` at line 1 column 16"},
      {R"([{"quantity":1}])", "missing field `name` at line 1 column 15"},
      {R"([{"name":"Wash","quantity":1,"name":"Wax"}])", "duplicate field `name` at line 1 column 36"},
      {R"([{"name":"Wash","quantity":1,"vehicle_types":null}])",
       "invalid type: null, expected a sequence at line 1 column 49"},
      {R"([{"name":"Wash","quantity":1,"vehicle_types":["van",1]}])",
       "invalid type: integer `1`, expected a string at line 1 column 53"},
      {R"([{"name":null,"quantity":1}])", "invalid type: null, expected a string at line 1 column 13"},
      {R"([{"name":"Wash","quantity":"2"}])", "invalid type: string \"2\", expected i64 at line 1 column 30"},
      {R"([{"name":"Wash","quantity":1.0}])", "invalid type: floating point `1.0`, expected i64 at line 1 column 30"},
      {R"([{"name":"Wash","quantity":9223372036854775808}])",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 46"},
      {R"([{"name":"Wash","quantity":1}] x)", "trailing characters at line 1 column 32"},
      {R"({"name":"Wash","quantity":1})", "invalid type: map, expected a sequence at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto got = PackageItem::from_json_text(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

// Keys follow the struct's order and are not sorted, unlike the membership texts. No vehicles are
// written as [] and not null, which matters because the reader refuses null there.
TEST(PackageItems, WriteCompactInDeclaredOrderWithNullForNone) {
  const struct {
    std::vector<PackageItem> items;
    std::string_view json;
  } cases[] = {
      {{}, "[]"},
      {{item("Wash", 2)}, R"([{"service_id":null,"service_uuid":null,"name":"Wash","quantity":2,"vehicle_types":[]}])"},
      {{item("Wash \"deluxe\"", 1, -4, "u1", {"saloon", "van"}), item("Wax", 3)},
       R"([{"service_id":-4,"service_uuid":"u1","name":"Wash \"deluxe\"","quantity":1,"vehicle_types":["saloon","van"]},)"
       R"({"service_id":null,"service_uuid":null,"name":"Wax","quantity":3,"vehicle_types":[]}])"},
  };
  for (const auto& c : cases) {
    const std::string text = PackageItem::to_json_text(c.items);
    EXPECT_EQ(text, c.json);
    // Also proves that escaped quotes and a negative service_id survive the round trip.
    auto back = PackageItem::from_json_text(text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.items) << c.json;
  }
}

// A stored receipt's sale lines: the list is read from a parsed value, so a repeated key keeps its last value.
TEST(PackageItems, ReadFromAParsedSaleLineValue) {
  // With quantity given as 2 and then 5, the item has 5. The same repetition in from_json_text is
  // a duplicate field error, because that reader sees both keys.
  const struct {
    std::string_view json;
    std::vector<PackageItem> want;
  } good[] = {
      {"[]", {}},
      {R"([{"name":"Wash","quantity":2,"service_id":null,"extra":{}}])", {item("Wash", 2)}},
      {R"([{"name":"Wash","quantity":2,"quantity":5}])", {item("Wash", 5)}},
      {R"([[7,"u1","Wax",1]])", {item("Wax", 1, 7, "u1")}},
  };
  for (const auto& c : good) {
    auto got = PackageItem::from_json(nlohmann::json::parse(c.json));
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
  // The wording matches the text reader's, minus the "at line … column …" ending. The second row
  // shows that one bad item refuses the list even after a good one.
  const struct {
    std::string_view json;
    std::string_view message;
  } bad[] = {
      {"null", "invalid type: null, expected a sequence"},
      {R"([{"name":"Wash","quantity":1},{"quantity":1}])", "missing field `name`"},
      {R"([{"name":"Wash","quantity":null}])", "invalid type: null, expected i64"},
      {R"([{"name":"Wash","quantity":1,"vehicle_types":[null]}])", "invalid type: null, expected a string"},
      {R"([[null,null,"Wash"]])", "invalid length 3, expected struct PackageItem with 5 elements"},
      {R"(["Wash"])", "invalid type: string \"Wash\", expected struct PackageItem"},
  };
  for (const auto& c : bad) {
    auto got = PackageItem::from_json(nlohmann::json::parse(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

TEST(ReservationPackage, ReadsWithNullableKeysAbsentAndAsFullArrays) {
  // The second line has no variant or note. The object row leaves those keys out and the array row
  // writes null, and both must give this same value.
  ReservationPackage full = package({line("l1", "v1", "no nuts"), line("l2")});
  full.uuid = "pk1";
  full.final_numbers_at = 1718000000000;
  full.final_numbers_locked = true;
  full.lines_on_bill = true;
  // Array forms must be complete here: nine values for the package and eight for each line, with
  // null standing for none. Objects may leave out the nullable keys and list the others in any
  // order.
  const struct {
    std::string_view json;
    ReservationPackage want;
  } cases[] = {
      {R"({"name":"Birthday set","price_per_head_cents":250000,"head_count":12,"total_cents":3000000,
           "final_numbers_locked":false,"lines_on_bill":false,"lines":[]})",
       package({})},
      {R"({"lines":[{"note":"no nuts","discount_cents":5000,"unit_price_cents":150000,"quantity":2,"name":"Cake",
                     "variant_uuid":"v1","service_uuid":"svc1","uuid":"l1","colour":"red"},
                    {"uuid":"l2","service_uuid":"svc1","name":"Cake","quantity":2,"unit_price_cents":150000,
                     "discount_cents":5000}],
           "lines_on_bill":true,"final_numbers_locked":true,"final_numbers_at":1718000000000,"total_cents":3000000,
           "head_count":12,"price_per_head_cents":250000,"name":"Birthday set","uuid":"pk1","venue":{"x":[1]}})",
       full},
      {R"( ["pk1","Birthday set",250000,12,3000000,1718000000000,true,true,
            [["l1","svc1","v1","Cake",2,150000,5000,"no nuts"],["l2","svc1",null,"Cake",2,150000,5000,null]]] )",
       full},
  };
  for (const auto& c : cases) {
    auto got = ReservationPackage::from_json_text(c.json);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

// In the rows that span two source lines, the newline and the indentation are part of the raw
// string, and columns restart after the newline. In the first row 11 spaces precede
// "lines_on_bill", which puts the closing brace at column 33; re-indenting such a row changes the
// expected message.
TEST(ReservationPackage, RefusesBrokenTextsWithThePlace) {
  // Unlike an item's vehicle list, lines must be present, so a package without any has to say [].
  // Errors inside a line name PackageLine and its own count of 8, while a short outer array names
  // ReservationPackage and 9.
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"({"name":"P","price_per_head_cents":1,"head_count":1,"total_cents":1,"final_numbers_locked":false,
           "lines_on_bill":false})",
       "missing field `lines` at line 2 column 33"},
      {R"({"name":"P","price_per_head_cents":1,"head_count":1,"total_cents":1,"final_numbers_locked":false,
           "lines_on_bill":false,"lines":null})",
       "invalid type: null, expected a sequence at line 2 column 45"},
      {R"({"name":"P","name":"Q"})", "duplicate field `name` at line 1 column 19"},
      {R"(["pk1","P",1,1,1,null,false,false])",
       "invalid length 8, expected struct ReservationPackage with 9 elements at line 1 column 34"},
      {R"(["pk1","P",1,1,1,null,false,false,[["l1","svc1",null,"Cake",2,1,0]]])",
       "invalid length 7, expected struct PackageLine with 8 elements at line 1 column 66"},
      {R"(["pk1","P",1,1,1,null,false,false,["l1"]])",
       "invalid type: string \"l1\", expected struct PackageLine at line 1 column 39"},
      {R"(["pk1","P",1,1,1,null,false,false,[{"uuid":"l1","name":"Cake","quantity":2,"unit_price_cents":1,
           "discount_cents":0}]])",
       "missing field `service_uuid` at line 2 column 30"},
      {R"(["pk1","P",1,1,1,null,"yes",false,[]])",
       "invalid type: string \"yes\", expected a boolean at line 1 column 27"},
      {R"(["pk1","P",1.5,1,1,null,false,false,[]])",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 14"},
      {"12", "invalid type: integer `12`, expected struct ReservationPackage at line 1 column 2"},
      {R"(["pk1","P",1,1,1,null,false,false,[]]])", "trailing characters at line 1 column 38"},
  };
  for (const auto& c : cases) {
    auto got = ReservationPackage::from_json_text(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

// Nulls and false flags are written out too, so the text has the same keys whatever the package
// holds. The value -1 for final_numbers_at shows that a negative time is written as it is and not
// taken for none.
TEST(ReservationPackage, WritesEveryKeyInDeclaredOrder) {
  ReservationPackage full = package({line("l1", "v1", "no nuts"), line("l2")});
  full.uuid = "pk1";
  full.final_numbers_at = -1;
  full.final_numbers_locked = true;
  const struct {
    // This member's name is local to the struct, so package({}) in the rows still calls the
    // builder above.
    ReservationPackage package;
    std::string_view json;
  } cases[] = {
      {package({}),
       R"({"uuid":null,"name":"Birthday set","price_per_head_cents":250000,"head_count":12,"total_cents":3000000,)"
       R"("final_numbers_at":null,"final_numbers_locked":false,"lines_on_bill":false,"lines":[]})"},
      {full,
       R"({"uuid":"pk1","name":"Birthday set","price_per_head_cents":250000,"head_count":12,"total_cents":3000000,)"
       R"("final_numbers_at":-1,"final_numbers_locked":true,"lines_on_bill":false,"lines":[)"
       R"({"uuid":"l1","service_uuid":"svc1","variant_uuid":"v1","name":"Cake","quantity":2,"unit_price_cents":150000,)"
       R"("discount_cents":5000,"note":"no nuts"},)"
       R"({"uuid":"l2","service_uuid":"svc1","variant_uuid":null,"name":"Cake","quantity":2,"unit_price_cents":150000,)"
       R"("discount_cents":5000,"note":null}]})"},
  };
  for (const auto& c : cases) {
    const std::string text = c.package.to_json_text();
    EXPECT_EQ(text, c.json);
    // The reader insists on the flags and on lines, so this step would fail if the writer began to
    // skip false or empty values.
    auto back = ReservationPackage::from_json_text(text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.package);
  }
}

// A quantity that is missing, unreadable or below 1 becomes 1, numeric text such as " 4 " is read,
// and 2.5 rounds to 3. A name may be a number, kept as "7", but a null, boolean or blank one drops
// the element, and blank includes the no-break and ideographic spaces. Vehicle types are stricter:
// entries that are not strings are skipped, not converted. An unreadable service_id becomes
// nullopt without costing the item.
TEST(PackageItems, FromChangeDropsNamelessElementsAndTakesQuantitiesAboveOne) {
  const struct {
    std::string_view change;
    std::vector<PackageItem> want;
  } cases[] = {
      {"[]", {}},
      {R"([{"name":"Wash"}])", {item("Wash", 1)}},
      {R"([{"name":"Wash","quantity":0},{"name":"Wax","quantity":-3},{"name":"Dry","quantity":1}])",
       {item("Wash", 1), item("Wax", 1), item("Dry", 1)}},
      {R"([{"name":"Wash","quantity":4},{"name":"Wax","quantity":" 4 "},{"name":"Dry","quantity":2.5}])",
       {item("Wash", 4), item("Wax", 4), item("Dry", 3)}},
      {R"([{"name":"Wash","quantity":"four"},{"name":"Wax","quantity":null}])", {item("Wash", 1), item("Wax", 1)}},
      // Only the blank check trims; the name is kept as sent.
      {R"([{"name":"   "},{"name":"\u00a0\u3000"},{"name":""},{"name":" Wash"}])", {item(" Wash", 1)}},
      {R"([{"quantity":2},{"name":null},{"name":true},"Wash",["Wash",2],null,{"name":7}])", {item("7", 1)}},
      {R"([{"name":"Wash","service_id":"12","service_uuid":"u1"},{"name":"Wax","service_id":"x","service_uuid":5}])",
       {item("Wash", 1, 12, "u1"), item("Wax", 1, std::nullopt, "5")}},
      {R"([{"name":"Wash","vehicle_types":["saloon",1,null,"van",["bus"]]},{"name":"Wax","vehicle_types":"van"}])",
       {item("Wash", 1, std::nullopt, std::nullopt, {"saloon", "van"}), item("Wax", 1)}},
      // Anything but an array gives no items.
      {R"({"name":"Wash"})", {}},
      {"null", {}},
      {R"("[]")", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(PackageItem::from_change(nlohmann::json::parse(c.change)), c.want) << c.change;
  // An unusable change therefore ends up stored as a valid empty list.
  EXPECT_EQ(PackageItem::to_json_text(PackageItem::from_change(nlohmann::json::object())), "[]");
}

// Takes a single element and returns nullopt when it is unusable. Here a quantity that is missing,
// unreadable, zero or negative rejects the line, whereas PackageItem::from_change would put 1 in
// its place. An array is rejected too, even though the stored form allows it.
TEST(PackageLine, FromChangeNeedsUuidServiceAndAPositiveQuantity) {
  // Also expected from the row with amounts sent as text and a discount of 4999.5, which rounds to
  // 5000.
  const PackageLine full{"l1", "svc1", "v1", "Cake", 2, 150000, 5000, "no nuts"};
  // What remains when just the required values are usable: an empty name, zero price and discount,
  // and no variant or note. Absent keys and values of the wrong kind, such as a name of false or a
  // price of "n/a", must give the same line.
  const PackageLine bare{"l1", "svc1", std::nullopt, "", 3, 0, 0, std::nullopt};
  const struct {
    std::string_view element;
    std::optional<PackageLine> want;
  } cases[] = {
      {R"({"uuid":"l1","service_uuid":"svc1","variant_uuid":"v1","name":"Cake","quantity":2,)"
       R"("unit_price_cents":150000,"discount_cents":5000,"note":"no nuts","extra":[1]})",
       full},
      {R"({"uuid":"l1","service_uuid":"svc1","variant_uuid":"v1","name":"Cake","quantity":"2",)"
       R"("unit_price_cents":"150000","discount_cents":4999.5,"note":"no nuts"})",
       full},
      {R"({"uuid":"l1","service_uuid":"svc1","quantity":3})", bare},
      {R"({"uuid":"l1","service_uuid":"svc1","quantity":3,"variant_uuid":null,"name":false,)"
       R"("unit_price_cents":"n/a","discount_cents":null,"note":{}})",
       bare},
      {R"({"uuid":7,"service_uuid":8,"quantity":1,"name":9})", PackageLine{"7", "8", std::nullopt, "9", 1, 0, 0, {}}},
      {R"({"service_uuid":"svc1","quantity":3})", std::nullopt},
      {R"({"uuid":"l1","quantity":3})", std::nullopt},
      {R"({"uuid":"l1","service_uuid":null,"quantity":3})", std::nullopt},
      {R"({"uuid":"l1","service_uuid":"svc1"})", std::nullopt},
      {R"({"uuid":"l1","service_uuid":"svc1","quantity":0})", std::nullopt},
      {R"({"uuid":"l1","service_uuid":"svc1","quantity":-2})", std::nullopt},
      {R"({"uuid":"l1","service_uuid":"svc1","quantity":"many"})", std::nullopt},
      {R"(["l1","svc1",null,"Cake",2,0,0,null])", std::nullopt},
      {"null", std::nullopt},
  };
  // Compares optionals, so a rejected element matches nullopt and an accepted one is checked field
  // by field.
  for (const auto& c : cases)
    EXPECT_EQ(PackageLine::from_change(nlohmann::json::parse(c.element)), c.want) << c.element;
}

}  // namespace

}  // namespace packages_test
