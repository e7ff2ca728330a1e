/*
 * Checks how timed key presses are told apart as a scanner's burst or a person's typing. burst and
 * at_times build the key events, assemble_scanned_code sorts them into Scan, Typed or Empty under
 * the given settings, and the tests compare the result. The last two tests cover the helpers
 * beside it: which key names count as text, and how a suffix setting is read.
 */
#include "devices/scanner_keys.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace scanner_keys_test {

namespace {

using devices::ClassifiedInput;
using devices::Empty;
using devices::KeyEvent;
using devices::Scan;
using devices::ScannerSettings;
using devices::ScannerSuffix;
using devices::Typed;

// A scan here needs at least 6 characters, no gap above 30 ms and Enter as the last key.
constexpr ScannerSettings enter_settings{.min_length = 6, .max_gap_ms = 30, .suffix = ScannerSuffix::Enter};

// The keys pressed `step_ms` apart, starting at 1000.
std::vector<KeyEvent> burst(std::vector<std::string> keys, std::int64_t step_ms = 10) {
  std::vector<KeyEvent> events;
  std::int64_t at = 1000;
  for (auto& key : keys) {
    events.push_back({std::move(key), at});
    at += step_ms;
  }
  return events;
}

// The times are given one by one, for gaps that burst cannot make. There must be at least as many
// times as keys, since both are read by the same index.
std::vector<KeyEvent> at_times(std::vector<std::string> keys, std::vector<std::int64_t> times) {
  std::vector<KeyEvent> events;
  for (std::size_t i = 0; i < keys.size(); ++i) events.push_back({std::move(keys[i]), times[i]});
  return events;
}

TEST(ScannerKeys, BurstsAreTellingScansFromTyping) {
  const std::vector<std::string> seven{"4", "0", "0", "6", "3", "8", "1"};
  auto with_enter = seven;
  with_enter.push_back("Enter");
  auto slow_once = burst(with_enter);
  // Moving the fifth key and those after it by the same 21 ms widens just one gap, from 10 to 31
  // ms; the others stay at 10.
  for (std::size_t i = 4; i < slow_once.size(); ++i) slow_once[i].at_ms += 21;  // one gap of 31 ms
  auto gap_at_limit = burst(with_enter);
  for (std::size_t i = 4; i < gap_at_limit.size(); ++i) gap_at_limit[i].at_ms += 20;  // one gap of 30 ms
  auto slow_enter = burst(with_enter);
  // Only Enter moves, which shows that the gap before the suffix key counts as well.
  slow_enter.back().at_ms += 21;

  const struct {
    std::string what;
    std::vector<KeyEvent> keys;
    ClassifiedInput want;
  } cases[] = {
      {"seven quick digits and Enter", burst(with_enter), Scan{"4006381"}},
      {"one gap of 31 ms", slow_once, Typed{"4006381", true}},
      {"a gap of exactly the limit", gap_at_limit, Scan{"4006381"}},
      {"a slow suffix key", slow_enter, Typed{"4006381", true}},
      {"keys at the same moment", burst(with_enter, 0), Scan{"4006381"}},
      {"too short for a scan", burst({"1", "2", "3", "Enter"}), Typed{"123", true}},
      {"exactly the fewest characters", burst({"1", "2", "3", "4", "5", "6", "Enter"}), Scan{"123456"}},
      {"no suffix key", burst({"1", "2", "3", "4", "5", "6"}), Typed{"123456", false}},
      {"a named key inside", burst({"Shift", "A", "B", "C", "1", "2", "3", "Enter"}), Typed{"ABC123", true}},
      {"times going backwards", at_times(with_enter, {1070, 1060, 1050, 1040, 1030, 1020, 1010, 1000}),
       Typed{"4006381", true}},
      {"Enter alone", burst({"Enter"}), Typed{"", true}},
      {"named keys and Enter", burst({"Shift", "Control", "Enter"}), Typed{"", true}},
      {"Shift alone", burst({"Shift"}), Empty{}},
      {"no keys", {}, Empty{}},
      {"suffix key not last", burst({"1", "2", "3", "4", "5", "6", "Enter", "7"}), Typed{"1234567", false}},
      {"suffix in another case", burst({"1", "2", "3", "4", "5", "6", "enter"}), Typed{"123456", false}},
  };
  // The flag in Typed says whether the suffix key came last. Named keys add no text, but one
  // inside a burst rules out a scan even when the rest is quick. The suffix key is matched in its
  // exact case, so "enter" is just another named key. Time running backwards is not a quick burst,
  // while a gap of zero is.
  for (const auto& c : cases) EXPECT_EQ(devices::assemble_scanned_code(c.keys, enter_settings), c.want) << c.what;
}

TEST(ScannerKeys, TheFewestCharactersAreCountedAsCharactersNotBytes) {
  // Six two-byte letters: twelve bytes, six characters.
  const auto keys = burst({"\xc3\xa9", "\xc3\xa9", "\xc3\xa9", "\xc3\xa9", "\xc3\xa9", "\xc3\xa9", "Enter"});
  const std::string text = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
  auto settings = enter_settings;
  EXPECT_EQ(devices::assemble_scanned_code(keys, settings), ClassifiedInput(Scan{text}));
  // Seven lies between the six characters and the twelve bytes, so a count of bytes would wrongly
  // still give a Scan.
  settings.min_length = 7;
  EXPECT_EQ(devices::assemble_scanned_code(keys, settings), ClassifiedInput(Typed{text, true}));
}

// The key that is not the suffix is treated like any other named key: Enter adds no text and sets
// no flag, so alone it gives Empty, where Tab alone gives an empty Typed.
TEST(ScannerKeys, WithTabAsSuffixEnterEndsNothing) {
  auto settings = enter_settings;
  settings.suffix = ScannerSuffix::Tab;
  const struct {
    std::string what;
    std::vector<KeyEvent> keys;
    ClassifiedInput want;
  } cases[] = {
      {"quick digits and Tab", burst({"1", "2", "3", "4", "5", "6", "Tab"}), Scan{"123456"}},
      {"quick digits and Enter", burst({"1", "2", "3", "4", "5", "6", "Enter"}), Typed{"123456", false}},
      {"Tab alone", burst({"Tab"}), Typed{"", true}},
      {"Enter alone", burst({"Enter"}), Empty{}},
  };
  for (const auto& c : cases) EXPECT_EQ(devices::assemble_scanned_code(c.keys, settings), c.want) << c.what;
}

// The distance between the two ends does not fit in int64. Wrapped around, min - max would come
// out as 1 and pass for a quick gap, so the comparison must not rely on a plain subtraction. Equal
// times at either end are still a gap of zero and make a scan.
TEST(ScannerKeys, TimesAtTheEndsOfTheRangeAreNoQuickBurst) {
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::string> keys{"1", "2", "3", "4", "5", "6", "Enter"};
  const struct {
    std::vector<std::int64_t> times;
    ClassifiedInput want;
  } cases[] = {
      {{min, max, max, max, max, max, max}, Typed{"123456", true}},
      {{max, min, min, min, min, min, min}, Typed{"123456", true}},
      {{max, max, max, max, max, max, max}, Scan{"123456"}},
      {{min, min, min, min, min, min, min}, Scan{"123456"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(devices::assemble_scanned_code(at_times(keys, c.times), enter_settings), c.want) << c.times[0];
}

// The text must be exactly one code point of valid UTF-8 and not a control character, which also
// rules out U+0080 to U+009F. The NUL case is built with a length because a plain literal would
// end at the NUL and be empty.
TEST(ScannerKeys, OnlyASinglePrintableCharacterIsAKeysText) {
  const struct {
    std::string key;
    bool printable;
  } cases[] = {
      {"7", true},
      {"a", true},
      {" ", true},
      {"\xc3\xa9", true},          // é
      {"\xe2\x82\xac", true},      // €
      {"\xf0\x9f\x98\x80", true},  // an emoji outside the basic plane
      {"\xc2\xa0", true},          // U+00A0, just past the control range
      {"", false},
      {"ab", false},
      {"Enter", false},
      {"Shift", false},
      {"\t", false},
      {std::string(1, '\0'), false},
      {"\x1f", false},
      {"\x7f", false},
      {"\xc2\x85", false},   // U+0085
      {"\xc2\x9f", false},   // U+009F
      {"e\xcc\x81", false},  // e and a combining accent: two characters
      {"\xff", false},
      {"\xc3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(devices::is_single_printable(c.key), c.printable) << c.key;
}

// The whole name must match: blanks are not trimmed, and neither a shortened nor a longer name is
// accepted.
TEST(ScannerKeys, SuffixSettingIsEnterOrTabInAnyCase) {
  const struct {
    std::string name;
    std::optional<ScannerSuffix> want;
  } cases[] = {
      {"enter", ScannerSuffix::Enter},
      {"ENTER", ScannerSuffix::Enter},
      {"Enter", ScannerSuffix::Enter},
      {"tab", ScannerSuffix::Tab},
      {"TAB", ScannerSuffix::Tab},
      {"tAb", ScannerSuffix::Tab},
      {"return", std::nullopt},
      {"", std::nullopt},
      {" tab", std::nullopt},
      {"tabs", std::nullopt},
      {"ent", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(devices::scanner_suffix_from_name(c.name), c.want) << c.name;
}

}  // namespace

}  // namespace scanner_keys_test
