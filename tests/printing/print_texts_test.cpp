/*
 * Checks the exact text that money amounts, masked phone numbers and local times turn into, using
 * tables that set extreme or malformed inputs beside ordinary ones.
 */
#include "printing/print_texts.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace print_texts_test {

namespace {

TEST(PrintTexts, AmountsGroupThousandsAndKeepTwoDecimals) {
  // The smallest int64 has no positive counterpart, so its sign cannot be removed by negating
  // within int64. -5 must keep its minus although its whole part is 0.
  const struct {
    std::int64_t cents;
    std::string want;
  } cases[] = {
      {0, "0.00"},
      {5, "0.05"},
      {-5, "-0.05"},
      {99999, "999.99"},
      {100000, "1,000.00"},
      {123456, "1,234.56"},
      {-25000, "-250.00"},
      {100000000, "1,000,000.00"},
      {10000000, "100,000.00"},
      {std::numeric_limits<std::int64_t>::max(), "92,233,720,368,547,758.07"},
      {std::numeric_limits<std::int64_t>::min(), "-92,233,720,368,547,758.08"},
  };
  for (const auto& c : cases) EXPECT_EQ(printing::format_amount(c.cents), c.want) << c.cents;
}

TEST(PrintTexts, PhoneNumbersShowOnlyTheirLastThreeDigits) {
  // Characters other than digits are dropped before counting: a1b2 has two digits, and three or
  // fewer come out as three stars.
  const struct {
    std::string phone;
    std::string want;
  } cases[] = {
      {"0712345678", "*******678"},
      {"+254 712 345 678", "*********678"},
      {"0712-345-678 ext", "*******678"},
      {"1234", "*234"},
      {"123", "***"},
      {"a1b2", "***"},
      {"", "***"},
  };
  for (const auto& c : cases) EXPECT_EQ(printing::mask_phone_number(c.phone), c.want) << c.phone;
}

TEST(PrintTexts, TimesAreWrittenInTheDocumentsZone) {
  constexpr std::int64_t morning = 1772708820000;  // 2026-03-05 11:07 UTC
  constexpr std::int64_t late = 1772749800000;     // 2026-03-05 22:30 UTC
  const struct {
    std::string zone;
    std::int64_t at;
    std::string want;
  } cases[] = {
      {"Africa/Nairobi", morning, "05/03/2026 14:07"},
      {"Africa/Nairobi", late, "06/03/2026 01:30"},
      {"UTC", late, "05/03/2026 22:30"},
      {"Not/AZone", morning, "05/03/2026 14:07"},
      {"UTC", -60000, "31/12/1969 23:59"},
  };
  // An unknown zone name turns 11:07 UTC into 14:07, the same three hours ahead as Nairobi.
  for (const auto& c : cases)
    EXPECT_EQ(printing::format_local_time(c.at, printing::document_zone(c.zone)), c.want) << c.zone << " " << c.at;
}

}  // namespace

}  // namespace print_texts_test
