#include "records/alphanumeric_words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(AlphanumericWords, SplitAtEverythingButLettersAndDigitsOfAnyScript) {
  struct Case {
    std::string text;
    std::vector<std::string_view> words;
  };
  const Case cases[] = {
      {"coca-cola 500", {"coca", "cola", "500"}},
      {"Straße", {"Straße"}},
      {"Café crème", {"Café", "crème"}},
      {"\u0663\u0664\u0665ml", {"\u0663\u0664\u0665ml"}},  // Arabic-Indic digits
      {"北京烤鸭", {"北京烤鸭"}},
      {"1½ kg", {"1½", "kg"}},
      {"\"milk", {"milk"}},
      {"milk*", {"milk"}},
      {"(cola OR pepsi) sku:abc", {"cola", "OR", "pepsi", "sku", "abc"}},
      {"e\u0301t\u00e9", {"e", "t\u00e9"}},  // a combining accent is not a letter
      {"a\xFF" "b\xC3", {"a", "b"}},         // bytes that are not UTF-8 split
      {"", {}},
      {"   \t", {}},
      {"-", {}},
      {"!!!", {}},
      {"\u00a0\u2014\u3000", {}},  // no-break space, em dash, ideographic space
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::alphanumeric_words(c.text), c.words) << c.text;
}

}  // namespace
