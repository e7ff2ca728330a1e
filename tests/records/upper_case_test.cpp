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

}  // namespace

}  // namespace upper_case_test
