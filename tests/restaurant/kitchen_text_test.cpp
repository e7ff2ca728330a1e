/*
 * Checks how kitchen text is shortened and how a kitchen ticket becomes JSON. The two text tests
 * run tables of input, limit and expected result through truncate_chars and clip_optional_text,
 * where a limit counts UTF-8 characters, not bytes. The JSON test fills a ticket record by hand
 * and compares ticket_json's whole result with an expected object, so an extra or missing key
 * fails just as a wrong value does.
 */
#include "restaurant/kitchen_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "restaurant/ticket_json.hpp"

namespace kitchen_text_test {

namespace {

using Json = nlohmann::json;

TEST(KitchenText, TruncatingCountsCharactersAndKeepsEachWhole) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string kept;
  };
  // The literals are split after \xA9 because a hex escape takes in all hex digits that follow it,
  // and d, e and f are hex digits.
  const Case cases[] = {
      {"abc\xC3\xA9"  "def", 4, "abc\xC3\xA9"},   // fourth character takes two bytes: four characters, five bytes
      {"abc\xC3\xA9"  "def", 3, "abc"},
      {"\xF0\x9F\x8D\x94\xF0\x9F\x8D\x9F", 1, "\xF0\x9F\x8D\x94"},
      {"  chips  ", 4, "  ch"},  // nothing trimmed
      {"short", 80, "short"},
      {"anything", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kitchen_ops::truncate_chars(c.text, c.limit), c.kept) << c.text << " / " << c.limit;
  }
}

TEST(KitchenText, ClippingTrimsUnicodeSpaceCutsAndTurnsEmptyIntoNone) {
  struct Case {
    std::optional<std::string> text;
    std::size_t limit;
    std::optional<std::string> clipped;
  };
  // Trimming has to come before cutting: " été " at 2 gives "ét", while cutting first would leave
  // only "é". Text that is empty after either step becomes nullopt, which is why "note" at 0 has
  // no value.
  const Case cases[] = {
      {std::nullopt, 10, std::nullopt},
      {"  Table 4  ", 80, "Table 4"},
      {"\xC2\xA0\xE2\x80\x83Table 4\n\xE3\x80\x80", 80, "Table 4"},  // no-break, em and ideographic spaces
      {"   ", 80, std::nullopt},
      {std::string(100, 'x'), 80, std::string(80, 'x')},
      {" \xC3\xA9t\xC3\xA9 ", 2, "\xC3\xA9t"},
      {"note", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kitchen_ops::clip_optional_text(c.text, c.limit), c.clipped) << c.text.value_or("<none>");
  }
}

TEST(TicketJson, CarriesTheTicketWithItsLinesAndNullsWithoutPrintData) {
  repo::restaurant::TabTicketRecord ticket;
  ticket.uuid = "ticket-1";
  ticket.sale_uuid = "sale-1";
  ticket.kind = "order";
  ticket.station_uuid = "station-grill";
  ticket.station_name = "Grill";
  ticket.ticket_number = 7;
  ticket.business_date = "2024-03-10";
  ticket.sent_at = 1'710'072'429'999;  // 2024-03-10T12:07:09.999Z
  ticket.print_attempts = 2;
  ticket.print_error = "paper out";
  ticket.payload = std::vector<std::uint8_t>{0x1b, 0x40};
  ticket.lines = {TicketLine{"line-1", "Burger", "2", "Extra cheese", "no onions", 3},
                  TicketLine{std::nullopt, "Chips", "1.5", std::nullopt, std::nullopt, std::nullopt}};

  // The record also has a sale_uuid, a business date and payload bytes; none of them may appear
  // here. The 999 ms of sent_at are dropped, not rounded up to 12:07:10.
  const Json expected = {
      {"uuid", "ticket-1"},
      {"kitchen_station_uuid", "station-grill"},
      {"station_name", "Grill"},
      {"ticket_number", 7},
      {"kind", "order"},
      {"course", nullptr},
      {"sent_at", "2024-03-10T12:07:09Z"},
      {"printed_at", nullptr},
      {"print_attempts", 2},
      {"print_error", "paper out"},
      {"lines", Json::array({Json{{"line_uuid", "line-1"}, {"name", "Burger"}, {"quantity", "2"},
                                  {"modifiers_text", "Extra cheese"}, {"note", "no onions"}, {"seat", 3}},
                             Json{{"line_uuid", nullptr}, {"name", "Chips"}, {"quantity", "1.5"},
                                  {"modifiers_text", nullptr}, {"note", nullptr}, {"seat", nullptr}}})}};
  EXPECT_EQ(kitchen_ops::ticket_json(ticket), expected);

  ticket.printed_at = 1'710'072'489'000;
  ticket.course = 2;
  const Json printed = kitchen_ops::ticket_json(ticket);
  EXPECT_EQ(printed.at("printed_at"), "2024-03-10T12:08:09Z");
  EXPECT_EQ(printed.at("course"), 2);
}

}  // namespace

}  // namespace kitchen_text_test
