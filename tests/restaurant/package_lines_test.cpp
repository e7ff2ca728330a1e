/*
 * Checks how a package line gets a stable uuid on a bill, and which line uuids count as fixed
 * there. The uuid cases call the function directly with known results. The fixture cases store a
 * reservation, its package and a link row, then read them back through the bill's uuid, so the
 * link row must name both sides.
 */
#include "restaurant/package_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "records/packages.hpp"
#include "tests/support/reservations_fixture.hpp"

namespace package_lines_test {

namespace {

using reservation_ops::package_line_uuid;

constexpr std::string_view LINE_UUID = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";

// A version 5 uuid is a hash of a namespace and a name, so equal input gives an equal result on
// any device. The first five cases spell one uuid differently (upper case, braces, urn prefix, no
// hyphens) and must agree, while another sale changes the result.
TEST(PackageLineUuid, IsTheVersionFiveUuidOfTheLineOnTheBill) {
  struct Case {
    std::string package_line;
    std::string sale;
    std::string uuid;
  };
  const Case cases[] = {
      {std::string(LINE_UUID), "sale-1", "59291319-3885-5811-8731-306ade8ad86a"},
      {"6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B", "sale-1", "59291319-3885-5811-8731-306ade8ad86a"},
      {"{6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b}", "sale-1", "59291319-3885-5811-8731-306ade8ad86a"},
      {"urn:uuid:6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b", "sale-1", "59291319-3885-5811-8731-306ade8ad86a"},
      {"6f1c2a9e3b4d4e5f8a7b9c0d1e2f3a4b", "sale-1", "59291319-3885-5811-8731-306ade8ad86a"},
      {std::string(LINE_UUID), "sale-2", "6104407d-c858-5d45-8f3f-0198055b3f6d"},
      {"L1", "S", "4a7f179d-7227-576e-ab5f-236f1b794658"},  // not a uuid: OID namespace, "L1:S"
  };
  for (const auto& c : cases) EXPECT_EQ(package_line_uuid(c.package_line, c.sale), c.uuid) << c.package_line;
  // The final "g" is not a hex digit, so this text must not be read as the uuid it resembles.
  EXPECT_NE(package_line_uuid("6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4g", "sale-1"),
            "59291319-3885-5811-8731-306ade8ad86a");
}

class TabPackage : public testing_support::ReservationsTest {
 protected:
  std::vector<std::string> fixed(std::string_view sale = "sale-1") {
    auto f = reservation_ops::tab_package(conn, sale);
    EXPECT_TRUE(f.has_value()) << f.error().message();
    return f.value_or(std::vector<std::string>{});
  }

  // Needs the reservation row to exist already, because an UPDATE that matches no row changes
  // nothing. One line id is a uuid and the other plain text, which covers both ways of deriving a
  // uuid.
  void package_on(std::string_view reservation) {
    ReservationPackage package;
    package.name = "Set menu";
    package.lines = {PackageLine{std::string(LINE_UUID), "item-soup", std::nullopt, "Soup", 4, 50000, 0, std::nullopt},
                     PackageLine{"L2", "item-cake", std::nullopt, "Cake", 1, 90000, 0, std::nullopt}};
    exec("UPDATE reservations SET package = ?2 WHERE uuid = ?1", reservation, package.to_json_text());
  }
};

TEST_F(TabPackage, ListsTheFreeLineFirstThenThePackageLinesOfThisBill) {
  server_reservation("res-1");
  package_on("res-1");
  exec("INSERT INTO tab_reservations (sale_uuid, reservation_uuid, birthday_free_line_uuid) "
       "VALUES ('sale-1', 'res-1', 'line-free')");
  EXPECT_EQ(fixed(), (std::vector<std::string>{"line-free", package_line_uuid(LINE_UUID, "sale-1"),
                                               package_line_uuid("L2", "sale-1")}));
}

TEST_F(TabPackage, IsEmptyWithoutALinkOrAPackageAndKeepsTheFreeLineAlone) {
  EXPECT_TRUE(fixed().empty());

  // A link to a reservation that has no package yields an empty list, not an error.
  server_reservation("res-1");
  exec("INSERT INTO tab_reservations (sale_uuid, reservation_uuid) VALUES ('sale-1', 'res-1')");
  EXPECT_TRUE(fixed().empty());

  // No reservation res-gone is stored, yet the free line is still returned because its uuid sits
  // on the link row itself.
  exec("INSERT INTO tab_reservations (sale_uuid, reservation_uuid, birthday_free_line_uuid) "
       "VALUES ('sale-2', 'res-gone', 'line-free')");
  EXPECT_EQ(fixed("sale-2"), std::vector<std::string>{"line-free"});
}

}  // namespace

}  // namespace package_lines_test
