#include "selling/weight_unit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace weight_unit_test {
namespace {

using catalogue_ops::WeightUnit;
using pricing::catalogue::PriceUnit;

struct Case {
  std::string label;
  std::optional<PriceUnit> price_unit;
  std::optional<Unit> stock_unit;
  std::optional<WeightUnit> want;
};

Unit unit(std::string symbol, bool allows_decimals) {
  return Unit{.uuid = "u", .name = "Unit", .symbol = std::move(symbol), .allows_decimals = allows_decimals};
}

TEST(WeightUnit, FollowsThePriceUnitThenTheStockUnitSymbol) {
  const Case cases[] = {
      {"priced per kg without a stock unit", PriceUnit::Kg, std::nullopt, WeightUnit::Kilograms},
      {"priced per kg whatever its stock unit", PriceUnit::Kg, unit("pc", false), WeightUnit::Kilograms},
      {"priced per kg with a grams stock unit", PriceUnit::Kg, unit("g", false), WeightUnit::Kilograms},
      {"no price unit and no stock unit", std::nullopt, std::nullopt, std::nullopt},
      {"KG with spaces, decimals allowed", std::nullopt, unit("  KG\t", true), WeightUnit::Kilograms},
      {"KG with spaces, whole units only", std::nullopt, unit("  KG\t", false), std::nullopt},
      {"G without decimals", std::nullopt, unit("G", false), WeightUnit::Grams},
      {"g with decimals", PriceUnit::Piece, unit(" g ", true), WeightUnit::Grams},
      {"priced per sqm, stock in metres", PriceUnit::Sqm, unit("m", true), std::nullopt},
      {"priced per sqm, stock in grams", PriceUnit::Sqm, unit("g", true), WeightUnit::Grams},
      {"empty symbol", std::nullopt, unit("", true), std::nullopt},
      {"blank symbol", std::nullopt, unit("   ", true), std::nullopt},
      {"kilograms spelled out", std::nullopt, unit("kgs", true), std::nullopt},
  };
  for (const Case& c : cases) {
    CatalogueItem item;
    item.uuid = "item-1";
    item.price_unit = c.price_unit;
    item.stock_unit = c.stock_unit;
    EXPECT_EQ(catalogue_ops::weight_unit(item), c.want) << c.label;
  }
}

}  // namespace
}  // namespace weight_unit_test
