/*
 * Checks which reservation details a bill shows and which notes come from them. The header is
 * taken from a reservation held on the till if one is found, otherwise from the JSON stored with
 * the bill's link. Notes are then built from that header, in a full form and in a shorter one for
 * the printed bill. The tests write reservations and links with SQL and read the results through
 * helpers that record any error.
 */
#include "restaurant/bill_reservation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/reservations_fixture.hpp"

namespace bill_reservation_test {

namespace {

constexpr std::string_view SALE = "sale-1";

class BillReservation : public testing_support::ReservationsTest {
 protected:
  // An absent value is stored as NULL, so a link can lack a reservation, a header or both. This
  // only inserts, so tests that loop clear the table before each case.
  void link(std::optional<std::string_view> reservation, std::optional<std::string_view> header) {
    exec("INSERT INTO tab_reservations (sale_uuid, reservation_uuid, header) VALUES (?1, ?2, ?3)", SALE, reservation,
         header);
  }

  // ASSERT cannot be used in a function that returns a value, so an error is recorded with EXPECT
  // and then reads as no header.
  std::optional<TabReservationHeader> header() {
    auto h = reservation_ops::tab_reservation_header(conn, SALE);
    EXPECT_TRUE(h.has_value()) << h.error().message();
    return h.value_or(std::nullopt);
  }

  std::vector<std::string> notes() {
    auto n = reservation_ops::tab_notes(conn, SALE);
    EXPECT_TRUE(n.has_value()) << n.error().message();
    return n.value_or(std::vector<std::string>{});
  }

  std::vector<std::string> printed_notes() {
    auto n = reservation_ops::bill_notes(conn, SALE);
    EXPECT_TRUE(n.has_value()) << n.error().message();
    return n.value_or(std::vector<std::string>{});
  }
};

// Matching is case-sensitive: "date" gives "Date", but "Date" itself falls to the general
// "Occasion", as does a code that is not in the list.
TEST(OccasionLabel, KnownCodesOnlyAndExactly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"date", "Date"},         {"anniversary", "Anniversary"}, {"celebration", "Celebration"},
      {"birthday", "Birthday"}, {"business", "Business"},       {"Date", "Occasion"},
      {"graduation", "Occasion"}, {"", "Occasion"},
  };
  for (const auto& [code, label] : cases) EXPECT_EQ(reservation_ops::occasion_label(code), label) << code;
}

TEST_F(BillReservation, TheLiveReservationGivesTheHeaderOverTheStoredOne) {
  server_reservation("res-1");
  exec("UPDATE reservations SET occasion = 'anniversary', allergies = 'nuts' WHERE uuid = 'res-1'");
  // The stored header disagrees on purpose: a party of 9 would mean it had been used in place of
  // the live row, which has 4.
  link("res-1", R"({"uuid":"res-old","party_size":9})");

  const auto h = header();
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->reservation_uuid, "res-1");
  EXPECT_EQ(h->reference, "R-100");
  EXPECT_EQ(h->guest_name, "Wanjiru");
  EXPECT_EQ(h->party_size, 4);
  EXPECT_EQ(h->occasion_label, "Anniversary");
  EXPECT_EQ(h->allergies, "nuts");
}

TEST_F(BillReservation, WithoutALinkTheReservationNamingTheSaleGivesTheHeader) {
  server_reservation("res-1");
  // The label stored on the reservation is used as it stands; "Graduation" is not among the known
  // codes.
  exec("UPDATE reservations SET local_sale_uuid = ?1, occasion_label = 'Graduation' WHERE uuid = 'res-1'", SALE);
  const auto h = header();
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->reservation_uuid, "res-1");
  EXPECT_EQ(h->occasion_label, "Graduation");
}

TEST_F(BillReservation, AReservationGoneFromTheTillLeavesTheStoredHeader) {
  // The link names a reservation the till does not hold, so no reservation naming the sale is looked for.
  server_reservation("res-other");
  // This reservation does name the sale, so its details would appear if the lookup went on past
  // the missing link.
  exec("UPDATE reservations SET sale_uuid = ?1 WHERE uuid = 'res-other'", SALE);
  link("res-gone", R"({"uuid":"res-gone","party_size":6,"occasion":"date","birthday":true,"allergies":7})");

  const auto h = header();
  ASSERT_TRUE(h.has_value());
  TabReservationHeader expected;
  expected.reservation_uuid = "res-gone";
  expected.party_size = 6;
  // The stored header has only the code "date", so the label is derived from it. The allergies are
  // a number instead of text and are dropped without spoiling the other fields.
  expected.occasion_label = "Date";
  expected.birthday = true;
  EXPECT_EQ(*h, expected);
}

TEST_F(BillReservation, StoredHeaderFieldsOfTheWrongTypeStayEmpty) {
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {R"({"party_size":6.5})", std::nullopt},
      {R"({"party_size":"6"})", std::nullopt},
      {R"({"party_size":18446744073709551615})", std::nullopt},
      {R"({"party_size":12})", 12},
  };
  for (const auto& [stored, party_size] : cases) {
    exec("DELETE FROM tab_reservations");
    link(std::nullopt, stored);
    const auto h = header();
    ASSERT_TRUE(h.has_value()) << stored;
    EXPECT_EQ(h->party_size, party_size) << stored;
    EXPECT_FALSE(h->guest_name.has_value());
  }

  exec("DELETE FROM tab_reservations");
  link(std::nullopt, "[1,2]");
  // JSON that is not an object still gives a header, with all fields empty; only a link without
  // stored JSON gives none.
  EXPECT_EQ(header(), TabReservationHeader{});
}

TEST_F(BillReservation, ABillWithNothingBookedHasNoHeaderAndNoNotes) {
  EXPECT_FALSE(header().has_value());
  EXPECT_TRUE(notes().empty());
  link(std::nullopt, std::nullopt);
  EXPECT_FALSE(header().has_value());
}

TEST_F(BillReservation, NotesShowBirthdayOccasionAndAllergiesAndThePrintedBillLeavesAllergiesOut) {
  struct Case {
    std::string_view stored;
    std::vector<std::string> notes;
    std::vector<std::string> printed;
  };
  const Case cases[] = {
      {R"({"birthday":true,"occasion":"anniversary"})", {"Birthday", "Anniversary"}, {"Birthday", "Anniversary"}},
      {R"({"birthday":true,"occasion_label":"Birthday"})", {"Birthday"}, {"Birthday"}},
      {R"({"birthday":true,"occasion_label":"  "})", {"Birthday"}, {"Birthday"}},
      {R"({"occasion_label":" Graduation "})", {" Graduation "}, {" Graduation "}},
      {R"({"occasion":"date","allergies":"  peanuts\u00a0"})", {"Date", "Allergies: peanuts"}, {"Date"}},
      {R"({"allergies":"   ","special_requests":"window seat","party_size":4})", {}, {}},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM tab_reservations");
    link(std::nullopt, c.stored);
    EXPECT_EQ(notes(), c.notes) << c.stored;
    EXPECT_EQ(printed_notes(), c.printed) << c.stored;
  }
}

}  // namespace

}  // namespace bill_reservation_test
