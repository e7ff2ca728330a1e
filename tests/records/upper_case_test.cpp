#include "records/upper_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace upper_case_test {

namespace {

TEST(UpperCase, FirstCharacterTakesItsFullUpperCaseMapping) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"sale", "Sale"},
      {"Order", "Order"},
      {"", ""},
      {"1st", "1st"},
      {"\xC3\xA9lan", "\xC3\x89lan"},              // é
      {"\xC3\x9F" "ab", "SSab"},                   // ß becomes two letters
      {"\xC5\x89x", "\xCA\xBCNx"},                 // ŉ
      {"\xC4\xB1x", "Ix"},                         // dotless i
      {"\xC7\x86x", "\xC7\x84x"},                  // dž
      {"\xD0\xB7\xD0\xB0\xD0\xBA", "\xD0\x97\xD0\xB0\xD0\xBA"},  // Cyrillic
      {"\xC4\x83\xC4\x83", "\xC4\x82\xC4\x83"},    // only the first of a pair-wise range
      {"\xFF" "ab", "\xFF" "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::upper_first(c.text), c.want) << c.text;
}

TEST(UpperCase, WholeTextTakesTheFullUpperCaseMappingOfEveryCharacter) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"bar", "BAR"},
      {"", ""},
      {"Allergies: nuts, 2 kids", "ALLERGIES: NUTS, 2 KIDS"},
      {"caf\xC3\xA9 cr\xC3\xA8me", "CAF\xC3\x89 CR\xC3\x88ME"},     // é, è
      {"stra\xC3\x9F" "e", "STRASSE"},                            // ß becomes two letters
      {"\xEF\xAC\x81sh", "FISH"},                                 // the ﬁ ligature
      {"\xC2\xB5g", "\xCE\x9CG"},                                  // micro sign to capital mu
      {"\xCF\x83\xCE\xBF\xCF\x86\xCF\x8C\xCF\x82", "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x8C\xCE\xA3"},  // σοφός
      {"\xD0\xB7\xD0\xB0\xD0\xBA", "\xD0\x97\xD0\x90\xD0\x9A"},  // Cyrillic
      {"\xC4\x83\xC4\x83", "\xC4\x82\xC4\x82"},                  // every one of a pair-wise range
      {"a\xFF" "b\xC3", "A\xFF" "B\xC3"},                          // broken bytes kept in place
      {"\xF0\x9E\xA4\xA2", "\xF0\x9E\xA4\x80"},                  // Adlam, outside the first plane
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::to_upper(c.text), c.want) << c.text;
}

}  // namespace

}  // namespace upper_case_test
