/*
 * Checks how feature names map to fixed indexes and how sets of features are read from loosely
 * shaped JSON. BusinessFeature::parse is strict and returns an error listing the known names,
 * whereas FeatureSet::from_names skips what it does not recognise.
 */
#include "records/business_features.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

namespace {

using pricing::features::FeatureSet;

TEST(BusinessFeature, NamesReadExactlyInIndexOrder) {
  struct Case {
    std::string_view name;
    std::size_t index;
  };
  const Case cases[] = {{"service_items", 0}, {"per_unit_pricing", 4}, {"returns", 16},
                        {"tax", 28},          {"quick_keys", 30},      {"service_charge", 34}};
  for (const auto& c : cases) {
    const auto feature = BusinessFeature::parse(c.name);
    ASSERT_TRUE(feature.has_value()) << c.name;
    EXPECT_EQ(feature->index(), c.index) << c.name;
    EXPECT_EQ(feature->name(), c.name);
  }
  EXPECT_EQ(BusinessFeature::names.size(), 35u);
  // Matching is exact: a different case, a trailing space and an empty text are refused, and the
  // error carries the full list of 35 names.
  for (std::string_view wrong : {"Tax", "tax ", "", "units"}) {
    const auto refused = BusinessFeature::parse(wrong);
    ASSERT_FALSE(refused.has_value()) << wrong;
    EXPECT_EQ(refused.error().expected.size(), 35u);
    EXPECT_NE(refused.error().message().find("`service_items`"), std::string::npos);
  }
}

TEST(FeatureSet, FromNamesTakesArrayTextsAndObjectKeysSwitchedOn) {
  struct Case {
    const char* json;
    std::set<std::size_t> indexes;
  };
  const std::size_t tax = BusinessFeature(BusinessFeature::Tax).index();
  const std::size_t stock = BusinessFeature(BusinessFeature::Stock).index();
  // Unknown names, non-text entries and repeats drop out of an array. In an object a key counts
  // when its value is literally true, so "yes" leaves stock out; null or a bare string gives an
  // empty set.
  const Case cases[] = {
      {R"(["tax", "no_such_feature", 5, "tax"])", {tax}},
      {R"({"tax": true, "returns": false, "stock": "yes"})", {tax}},
      {R"({"stock": true, "tax": true, "Tax": true})", {tax, stock}},
      {R"(null)", {}},
      {R"("tax")", {}},
      {R"([])", {}},
  };
  for (const auto& c : cases) {
    const auto set = FeatureSet::from_names(nlohmann::json::parse(c.json));
    EXPECT_EQ(set.indexes(), c.indexes) << c.json;
  }
}

TEST(FeatureSet, WithAddsOneFeatureToACopy) {
  const FeatureSet empty;
  // with() leaves empty unchanged and returns a new set; adding a feature already present gives an
  // equal set.
  const FeatureSet one = empty.with(BusinessFeature::CustomItems);
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(one.contains(BusinessFeature::CustomItems));
  EXPECT_FALSE(one.contains(BusinessFeature::Tax));
  EXPECT_EQ(one.with(BusinessFeature::CustomItems), one);
}

}  // namespace
