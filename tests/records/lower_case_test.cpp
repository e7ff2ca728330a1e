#include "records/lower_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LowerCase, LowersEveryScriptAndKeepsWhatHasNoCase) {
  struct Case {
    std::string text;
    std::string lower;
  };
  const Case cases[] = {
      {"Milk 1L AB-12", "milk 1l ab-12"},
      {"ÄPFEL Ñandú", "äpfel ñandú"},
      {"МОЛОКО", "молоко"},
      {"Ǆ ǅ", "ǆ ǆ"},                      // title-case digraph
      {"ĀĂĄ", "āăą"},                     // alternating pairs
      {"\U00010400", "\U00010428"},       // four-byte letter
      {"İstanbul", "i\u0307stanbul"},     // the one mapping to two code points
      {"ΟΔΟΣ Σ ΣΑ", "οδο\u03C2 \u03C3 \u03C3α"},  // a sigma ending a word is final
      {"北京 123 ½", "北京 123 ½"},
      {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},  // bytes that are not UTF-8 stay
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::to_lower(c.text), c.lower) << c.text;
}

}  // namespace
