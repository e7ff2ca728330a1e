/*
 * Checks how protocols, continuous formats and stability rules are read and written, and the
 * stored text that joins a protocol and a rule. The from_json functions take a parsed JSON value,
 * as an object or an array, and give a value or an error message. Whether a format that reads well
 * can also be used is a separate question for ContinuousFormat::check(). ProtocolOptions writes
 * both parts with to_stored() and reads them with from_stored(), where a bad protocol is an error
 * but a bad stability rule gives way to the default.
 */
#include "records/scale_protocol.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace scale_protocol_test {

namespace {

using nlohmann::json;

// Terminator and unit are the two keys without a default, hence the two arguments; everything else
// keeps the value the struct starts with.
ContinuousFormat format(FrameTerminator terminator, WeightUnit unit) {
  ContinuousFormat f;
  f.terminator = terminator;
  f.unit = unit;
  return f;
}

ScaleProtocol continuous(ContinuousFormat f) { return {ScaleProtocol::Continuous{std::move(f)}}; }

TEST(ScaleProtocol, ReadsEachProtocolFromObjectsAndArrays) {
  // In an object the tag may stand after the fields it governs, and keys of other protocols are
  // skipped whatever their type. In an array the tag comes first and the fields follow by
  // position. The array for continuous nests a second array for format that stops after its eighth
  // element, unit, leaving the seven after it at their defaults.
  const struct {
    std::string_view json;
    ScaleProtocol want;
  } cases[] = {
      {R"({"protocol":"mettler8217"})", {ScaleProtocol::Mettler8217{}}},
      {R"({"scale_id":"x","format":7,"protocol":"mettler8217"})", {ScaleProtocol::Mettler8217{}}},
      {R"({"protocol":"cas_db2","scale_id":1})", {ScaleProtocol::CasDb2{1}}},
      {R"({"scale_id":255,"note":[1],"protocol":"cas_db2"})", {ScaleProtocol::CasDb2{255}}},
      {R"({"format":{"terminator":"etx","unit":"fixed_grams"},"protocol":"continuous"})",
       continuous(format(FrameTerminator::Etx, WeightUnit::FixedGrams))},
      {R"(["mettler8217"])", {ScaleProtocol::Mettler8217{}}},
      {R"(["cas_db2",9])", {ScaleProtocol::CasDb2{9}}},
      {R"(["continuous",["lf",null,[],null,null,0,"point","fixed_kilograms"]])",
       continuous(format(FrameTerminator::Lf, WeightUnit::FixedKilograms))},
  };
  for (const auto& c : cases) {
    auto got = ScaleProtocol::from_json(json::parse(c.json));
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

TEST(ScaleProtocol, RefusesUnknownTagsMissingFieldsAndOutOfRangeIdentifiers) {
  // scale_id must be a JSON integer that fits u8: 256 and -1 are refused as values, while 1.0 is
  // refused by type although it is whole. Lengths in the array messages count the elements after
  // the tag, so ["cas_db2"] has length 0. A missing format and a null format give different
  // messages.
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"({"protocol":"mettler_8217"})",
       "unknown variant `mettler_8217`, expected one of `mettler8217`, `cas_db2`, `continuous`"},
      {R"({"scale_id":1})", "missing field `protocol`"},
      {R"({"protocol":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"protocol":"cas_db2"})", "missing field `scale_id`"},
      {R"({"protocol":"cas_db2","scale_id":256})", "invalid value: integer `256`, expected u8"},
      {R"({"protocol":"cas_db2","scale_id":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"protocol":"cas_db2","scale_id":1.0})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"protocol":"cas_db2","scale_id":"1"})", "invalid type: string \"1\", expected u8"},
      {R"({"protocol":"continuous"})", "missing field `format`"},
      {R"({"protocol":"continuous","format":null})", "invalid type: null, expected struct ContinuousFormat"},
      {"null", "invalid type: null, expected internally tagged enum ScaleProtocol"},
      {R"("cas_db2")", "invalid type: string \"cas_db2\", expected internally tagged enum ScaleProtocol"},
      {R"(["cas_db2"])", "invalid length 0, expected struct variant ScaleProtocol::CasDb2 with 1 element"},
      {R"(["continuous"])", "invalid length 0, expected struct variant ScaleProtocol::Continuous with 1 element"},
  };
  for (const auto& c : cases) {
    auto got = ScaleProtocol::from_json(json::parse(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

TEST(ContinuousFormat, AbsentKeysTakeTheirDefaultsAndAreWrittenBackAsNull) {
  auto got = ContinuousFormat::from_json(
      json::parse(R"({"terminator":"cr_lf","unit":"from_frame","stable_marker":"ST","unstable_marker":"US"})"));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ContinuousFormat want = format(FrameTerminator::CrLf, WeightUnit::FromFrame);
  want.stable_marker = "ST";
  want.unstable_marker = "US";
  EXPECT_EQ(*got, want);
  // Unset optional keys come out as null, unset byte lists as [], and the separator and decimals
  // as their defaults, so a written format has all 15 keys. dump() prints them sorted, as
  // nlohmann::json keeps object members in a sorted map.
  EXPECT_EQ(got->to_value().dump(),
            R"({"decimal_separator":"point","implied_decimals":0,"net_marker":null,"overload_marker":null,)"
            R"("request":[],"stable_marker":"ST","start_byte":null,"tare_command":[],"terminator":"cr_lf",)"
            R"("underload_marker":null,"unit":"from_frame","unstable_marker":"US","weight_length":null,)"
            R"("weight_start":null,"zero_command":[]})");
}

TEST(ContinuousFormat, ReadsEveryKeyAsObjectOrArrayAndEnumerationsInObjectForm) {
  ContinuousFormat full = format(FrameTerminator::Etx, WeightUnit::FixedGrams);
  full.start_byte = 2;
  full.request = {0x57, 0x0D};
  full.weight_start = 4;
  // Appears as 18446744073709551615 in the JSON below, so the test counts on a 64-bit std::size_t.
  full.weight_length = std::numeric_limits<std::size_t>::max();
  full.implied_decimals = 3;
  full.decimal_separator = DecimalSeparator::Comma;
  full.stable_marker = "S";
  full.unstable_marker = "U";
  full.overload_marker = "OL";
  full.underload_marker = "UL";
  full.net_marker = "N";
  full.zero_command = {0x5A};
  full.tare_command = {0x54, 0x0D};
  ContinuousFormat short_array = format(FrameTerminator::Cr, WeightUnit::FixedKilograms);
  short_array.stable_marker = "S";
  // The first row lists the keys in the reverse of the array order, so values have to be matched
  // by key and not by place. The third stops after nine elements, and the rest keep their
  // defaults. The last gives enumerations as an object whose single key is the variant, with null
  // or {} as its content.
  const struct {
    std::string_view json;
    ContinuousFormat want;
  } cases[] = {
      {R"({"tare_command":[84,13],"zero_command":[90],"net_marker":"N","underload_marker":"UL","overload_marker":"OL",)"
       R"("unstable_marker":"U","stable_marker":"S","unit":"fixed_grams","decimal_separator":"comma",)"
       R"("implied_decimals":3,"weight_length":18446744073709551615,"weight_start":4,"request":[87,13],)"
       R"("start_byte":2,"terminator":"etx"})",
       full},
      {R"(["etx",2,[87,13],4,18446744073709551615,3,"comma","fixed_grams","S","U","OL","UL","N",[90],[84,13]])", full},
      {R"(["cr",null,[],null,null,0,"point","fixed_kilograms","S"])", short_array},
      {R"({"terminator":{"lf":null},"unit":{"from_frame":{}},"decimal_separator":{"comma":null},"spare":[1]})",
       [] {
         ContinuousFormat f = format(FrameTerminator::Lf, WeightUnit::FromFrame);
         f.decimal_separator = DecimalSeparator::Comma;
         return f;
       }()},
  };
  for (const auto& c : cases) {
    auto got = ContinuousFormat::from_json(json::parse(c.json));
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
  // The largest length has to come back digit for digit; a detour through double would turn it
  // into 18446744073709551616.
  EXPECT_EQ(full.to_value().dump(),
            R"({"decimal_separator":"comma","implied_decimals":3,"net_marker":"N","overload_marker":"OL",)"
            R"("request":[87,13],"stable_marker":"S","start_byte":2,"tare_command":[84,13],"terminator":"etx",)"
            R"("underload_marker":"UL","unit":"fixed_grams","unstable_marker":"U",)"
            R"("weight_length":18446744073709551615,"weight_start":4,"zero_command":[90]})");
}

TEST(ContinuousFormat, RefusesBadKeysWithTheMessageOfTheFirstProblem) {
  // The length errors for short arrays follow the first position that has no default. [] lacks the
  // terminator at index 0 and reports 0; ["cr"] and ["cr",null,[],null] both report 7, the index
  // of unit, since the elements between have defaults. Sixteen elements are one too many and are
  // reported by their full count.
  const struct {
    // Leaving out a key and giving null are different things: request, zero_command,
    // implied_decimals and decimal_separator have defaults when absent but refuse null. Numbers
    // are judged by how they are written, so 1e2 parses as the floating point 100.0 and is refused
    // by type. 4294967296 is an integer but one above the largest u32.
    std::string_view json;
    // Compared in full. The message for a text in request quotes the parsed string, so the JSON
    // escape for a carriage return shows up in it as the real character.
    std::string_view message;
  } cases[] = {
      {R"({"terminator":"cr"})", "missing field `unit`"},
      {R"({"unit":"fixed_grams"})", "missing field `terminator`"},
      {R"({"terminator":"crlf","unit":"fixed_grams"})",
       "unknown variant `crlf`, expected one of `cr`, `lf`, `cr_lf`, `etx`"},
      {R"({"terminator":"CR","unit":"fixed_grams"})", "unknown variant `CR`, expected one of `cr`, `lf`, `cr_lf`, `etx`"},
      {R"({"terminator":"cr","unit":"kg"})",
       "unknown variant `kg`, expected one of `fixed_kilograms`, `fixed_grams`, `from_frame`"},
      {R"({"terminator":"cr","unit":"fixed_grams","decimal_separator":"dot"})",
       "unknown variant `dot`, expected `point` or `comma`"},
      {R"({"terminator":"cr","unit":"fixed_grams","decimal_separator":null})",
       "invalid type: null, expected string or map"},
      {R"({"terminator":13,"unit":"fixed_grams"})", "invalid type: integer `13`, expected string or map"},
      {R"({"terminator":{},"unit":"fixed_grams"})", "invalid value: map, expected map with a single key"},
      {R"({"terminator":{"cr":null,"lf":null},"unit":"fixed_grams"})",
       "invalid value: map, expected map with a single key"},
      {R"({"terminator":"cr","unit":"fixed_grams","request":"W\r"})",
       "invalid type: string \"W\r\", expected a sequence"},
      {R"({"terminator":"cr","unit":"fixed_grams","request":[300]})", "invalid value: integer `300`, expected u8"},
      {R"({"terminator":"cr","unit":"fixed_grams","request":null})", "invalid type: null, expected a sequence"},
      {R"({"terminator":"cr","unit":"fixed_grams","zero_command":null})", "invalid type: null, expected a sequence"},
      {R"({"terminator":"cr","unit":"fixed_grams","start_byte":256})", "invalid value: integer `256`, expected u8"},
      {R"({"terminator":"cr","unit":"fixed_grams","implied_decimals":null})", "invalid type: null, expected u32"},
      {R"({"terminator":"cr","unit":"fixed_grams","implied_decimals":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"terminator":"cr","unit":"fixed_grams","weight_start":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"terminator":"cr","unit":"fixed_grams","weight_start":1.5})",
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"terminator":"cr","unit":"fixed_grams","weight_length":1e2})",
       "invalid type: floating point `100.0`, expected usize"},
      {R"({"terminator":"cr","unit":"fixed_grams","weight_length":"9"})", "invalid type: string \"9\", expected usize"},
      {R"({"terminator":"cr","unit":"fixed_grams","net_marker":5})", "invalid type: integer `5`, expected a string"},
      {"[]", "invalid length 0, expected struct ContinuousFormat with 15 elements"},
      {R"(["cr"])", "invalid length 7, expected struct ContinuousFormat with 15 elements"},
      {R"(["cr",null,[],null])", "invalid length 7, expected struct ContinuousFormat with 15 elements"},
      {R"(["cr",null,[],null,null,0,"point"])", "invalid length 7, expected struct ContinuousFormat with 15 elements"},
      {R"(["cr",null,[],null,null,0,"point","fixed_grams",null,null,null,null,null,[],[],1])",
       "invalid length 16, expected fewer elements in array"},
      {R"("cr")", "invalid type: string \"cr\", expected struct ContinuousFormat"},
  };
  for (const auto& c : cases) {
    auto got = ContinuousFormat::from_json(json::parse(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

TEST(ContinuousFormat, CheckNamesTheFirstFaultThatMakesAFormatUnusable) {
  // Applies one change to a format that passes check() as it stands, so a fault in a row comes
  // from that change. The parameter is auto because each lambda has its own type.
  const auto with = [](auto change) {
    ContinuousFormat f = format(FrameTerminator::Cr, WeightUnit::FixedKilograms);
    change(f);
    return f;
  };
  // Makes the sum of start and length wrap around: huge + 2 is 1 and 1 + huge is 0, both below
  // 128, so comparing the plain sum with the frame size would let them through. check() has to
  // refuse both.
  constexpr auto huge = std::numeric_limits<std::size_t>::max();
  // The bounds are exact: 120 + 8 ends at 128 and passes, 120 + 9 ends at 129 and fails, and a
  // length of 0 fails as well. Rows with two faults fix the order of the checks: a lone
  // weight_length is reported before 7 decimals, and 7 decimals before an empty marker. A marker
  // needs something besides white space, so "N " passes, while an unset marker is no fault.
  const struct {
    ContinuousFormat format;
    std::string_view fault;  // empty when usable
  } cases[] = {
      {with([](ContinuousFormat&) {}), ""},
      {with([](ContinuousFormat& f) { f.weight_start = 120, f.weight_length = 8; }), ""},
      {with([](ContinuousFormat& f) { f.weight_start = 0, f.weight_length = 128; }), ""},
      {with([](ContinuousFormat& f) { f.implied_decimals = 6, f.net_marker = "N "; }), ""},
      {with([](ContinuousFormat& f) { f.weight_start = 120, f.weight_length = 9; }),
       "the weight field must lie inside a frame of 128 bytes"},
      {with([](ContinuousFormat& f) { f.weight_start = 0, f.weight_length = 0; }),
       "the weight field must lie inside a frame of 128 bytes"},
      {with([&](ContinuousFormat& f) { f.weight_start = huge, f.weight_length = 2; }),
       "the weight field must lie inside a frame of 128 bytes"},
      {with([&](ContinuousFormat& f) { f.weight_start = 1, f.weight_length = huge; }),
       "the weight field must lie inside a frame of 128 bytes"},
      {with([](ContinuousFormat& f) { f.weight_start = 3; }),
       "give both where the weight starts and how long it is, or neither"},
      {with([](ContinuousFormat& f) { f.weight_length = 3, f.implied_decimals = 7; }),
       "give both where the weight starts and how long it is, or neither"},
      {with([](ContinuousFormat& f) { f.implied_decimals = 7, f.net_marker = ""; }), "at most 6 implied decimals"},
      {with([](ContinuousFormat& f) { f.net_marker = "  "; }), "a marker cannot be blank"},
      {with([](ContinuousFormat& f) { f.stable_marker = ""; }), "a marker cannot be blank"},
      {with([](ContinuousFormat& f) { f.underload_marker = "\t\r\n"; }), "a marker cannot be blank"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto ok = cases[i].format.check();
    // error() may be read only when there is no value. The second branch therefore puts an empty
    // string in its place when check() passes, which then differs from the expected fault and
    // fails the case in the ordinary way.
    if (cases[i].fault.empty())
      EXPECT_TRUE(ok.has_value()) << "case " << i << ": " << ok.error();
    else
      EXPECT_EQ(ok ? std::string() : ok.error(), cases[i].fault) << "case " << i;
  }
}

TEST(StabilityRule, ReadsBothKeysAndRefusesAnythingLess) {
  // Keys may come in any order and the unknown x is ignored. Both known keys are required, with no
  // default for either on its own.
  auto object = StabilityRule::from_json(json::parse(R"({"span_ms":250,"samples":5,"x":1})"));
  ASSERT_TRUE(object.has_value()) << object.error().message;
  EXPECT_EQ(*object, (StabilityRule{5, 250}));
  auto array = StabilityRule::from_json(json::parse("[2,18446744073709551615]"));
  ASSERT_TRUE(array.has_value()) << array.error().message;
  EXPECT_EQ(*array, (StabilityRule{2, std::numeric_limits<std::uint64_t>::max()}));

  // A negative number is a bad value, being an integer outside u64, while 0.5 is a bad type. [3]
  // stops before span_ms and reports its length, 1.
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"({"samples":3})", "missing field `span_ms`"},
      {R"({"span_ms":500})", "missing field `samples`"},
      {R"({"samples":-3,"span_ms":500})", "invalid value: integer `-3`, expected u64"},
      {R"({"samples":3,"span_ms":0.5})", "invalid type: floating point `0.5`, expected u64"},
      {"[3]", "invalid length 1, expected struct StabilityRule with 2 elements"},
      {"3", "invalid type: integer `3`, expected struct StabilityRule"},
  };
  for (const auto& c : cases) {
    auto got = StabilityRule::from_json(json::parse(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

TEST(ProtocolOptions, WritesKeysInByteOrderAtEveryLevel) {
  ContinuousFormat f = format(FrameTerminator::Cr, WeightUnit::FixedKilograms);
  // A start of 0 is a set value and is written as 0; null stands for a field that is not set.
  f.weight_start = 0;
  f.weight_length = 7;
  // Byte order puts format before protocol in the continuous row, so reading it back has to cope
  // with a tag that follows the fields depending on it. Empty braces for the rule give 3 samples
  // and 500 ms.
  const struct {
    ProtocolOptions options;
    std::string_view stored;
  } cases[] = {
      {{{ScaleProtocol::CasDb2{1}}, {}},
       R"({"protocol":{"protocol":"cas_db2","scale_id":1},"stability":{"samples":3,"span_ms":500}})"},
      {{{ScaleProtocol::Mettler8217{}}, {4, 800}},
       R"({"protocol":{"protocol":"mettler8217"},"stability":{"samples":4,"span_ms":800}})"},
      {{continuous(f), {}},
       R"({"protocol":{"format":{"decimal_separator":"point","implied_decimals":0,"net_marker":null,)"
       R"("overload_marker":null,"request":[],"stable_marker":null,"start_byte":null,"tare_command":[],)"
       R"("terminator":"cr","underload_marker":null,"unit":"fixed_kilograms","unstable_marker":null,)"
       R"("weight_length":7,"weight_start":0,"zero_command":[]},"protocol":"continuous"},)"
       R"("stability":{"samples":3,"span_ms":500}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.options.to_stored(), c.stored);
    auto back = ProtocolOptions::from_stored(c.stored);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.options);
  }
}

TEST(ProtocolOptions, AnUnreadableStabilityRuleFallsBackToThreeReadingsIn500Ms) {
  const StabilityRule fallback{3, 500};
  // The rule is replaced as a whole: "samples":5 without span_ms gives 3 and 500, not 5 and 500.
  // Absent, null and negative input end the same way, without an error, whereas
  // ScaleConfig::from_json refuses a null rule. A readable array is accepted in place of an
  // object.
  const struct {
    std::string_view stored;
    StabilityRule want;
  } cases[] = {
      {R"({"protocol":{"protocol":"mettler8217"}})", fallback},
      {R"({"protocol":{"protocol":"mettler8217"},"stability":null})", fallback},
      {R"({"protocol":{"protocol":"mettler8217"},"stability":{"samples":5}})", fallback},
      {R"({"protocol":{"protocol":"mettler8217"},"stability":{"samples":-5,"span_ms":100}})", fallback},
      {R"({"protocol":{"protocol":"mettler8217"},"stability":[6,900]})", {6, 900}},
      // A parsed text keeps the last of a repeated key.
      {R"({"stability":{"samples":2,"span_ms":1},"protocol":{"protocol":"mettler8217"},"stability":{"samples":8,"span_ms":2}})",
       {8, 2}},
  };
  for (const auto& c : cases) {
    auto got = ProtocolOptions::from_stored(c.stored);
    ASSERT_TRUE(got.has_value()) << c.stored << ": " << got.error().message;
    EXPECT_EQ(got->protocol, ScaleProtocol{ScaleProtocol::Mettler8217{}}) << c.stored;
    EXPECT_EQ(got->stability, c.want) << c.stored;
  }
  // The later protocol replaces the earlier one entirely, tag and fields; nothing is merged.
  auto repeated = ProtocolOptions::from_stored(
      R"({"protocol":{"protocol":"mettler8217"},"protocol":{"protocol":"cas_db2","scale_id":4}})");
  ASSERT_TRUE(repeated.has_value()) << repeated.error().message;
  EXPECT_EQ(repeated->protocol, ScaleProtocol{ScaleProtocol::CasDb2{4}});
}

TEST(ProtocolOptions, AMissingOrUnreadableProtocolFailsTheSavedScale) {
  // Two prefixes tell the stages apart: "stored protocol options" means the text did not parse as
  // JSON, "stored protocol" that it parsed but its protocol could not be read. A text without the
  // key, even [], is treated as if protocol were null. Columns count characters from 1: the
  // unfinished text ends after 12 characters, and the stray x is character 41.
  const struct {
    std::string_view stored;
    std::string_view message;
  } cases[] = {
      {"{}", "stored protocol: invalid type: null, expected internally tagged enum ScaleProtocol"},
      {R"({"stability":{"samples":3,"span_ms":500}})",
       "stored protocol: invalid type: null, expected internally tagged enum ScaleProtocol"},
      {R"({"protocol":{"protocol":"mettler_8217"}})",
       "stored protocol: unknown variant `mettler_8217`, expected one of `mettler8217`, `cas_db2`, `continuous`"},
      {R"({"protocol":{"protocol":"cas_db2","scale_id":256}})",
       "stored protocol: invalid value: integer `256`, expected u8"},
      {R"({"protocol":"cas_db2"})",
       "stored protocol: invalid type: string \"cas_db2\", expected internally tagged enum ScaleProtocol"},
      {"[]", "stored protocol: invalid type: null, expected internally tagged enum ScaleProtocol"},
      {"", "stored protocol options: EOF while parsing a value at line 1 column 0"},
      {R"({"protocol":)", "stored protocol options: EOF while parsing a value at line 1 column 12"},
      {R"({"protocol":{"protocol":"mettler8217"}} x)", "stored protocol options: trailing characters at line 1 column 41"},
  };
  for (const auto& c : cases) {
    // Takes the raw text, so here syntax errors come back as error values and do not throw.
    auto got = ProtocolOptions::from_stored(c.stored);
    ASSERT_FALSE(got.has_value()) << c.stored;
    EXPECT_EQ(got.error().message, c.message) << c.stored;
  }
}

}  // namespace

}  // namespace scale_protocol_test
