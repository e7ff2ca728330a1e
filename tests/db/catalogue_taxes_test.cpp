/*
 * Checks that load_tax_rates lays the rows of tax_rates over a built-in set of five rates, and
 * that a missing table comes back as an error, not as the built-ins.
 */
#include "db/catalogue_taxes.hpp"

#include <gtest/gtest.h>

#include "tests/support/catalogue_fixture.hpp"

namespace {

using pricing::tax::TaxType;
using testing_support::CatalogueDb;
using Rates = std::map<TaxType, TaxRate>;

const Rates kBuiltin{
    {TaxType::A, {TaxType::A, "Exempt", 0}},     {TaxType::B, {TaxType::B, "VAT 16%", 1600}},
    {TaxType::C, {TaxType::C, "Zero-rated", 0}}, {TaxType::D, {TaxType::D, "Non-VAT", 0}},
    {TaxType::E, {TaxType::E, "VAT 8%", 800}},
};

using TaxRates = CatalogueDb;

TEST_F(TaxRates, EmptyTableGivesTheBuiltInRates) {
  EXPECT_EQ(repo::catalogue::load_tax_rates(conn).value(), kBuiltin);
}

TEST_F(TaxRates, StoredRateReplacesTheBuiltInOneOfItsType) {
  // 1500 basis points is 15%, so this row differs from the built-in B in name and rate, while the
  // other four types still come from the built-ins.
  exec("INSERT INTO tax_rates (code, name, rate_basis_points, updated_seq) VALUES ('B', 'VAT', 1500, 3)");
  Rates expected = kBuiltin;
  expected[TaxType::B] = {TaxType::B, "VAT", 1500};
  EXPECT_EQ(repo::catalogue::load_tax_rates(conn).value(), expected);
}

TEST_F(TaxRates, StoreFailureIsReturned) {
  exec("DROP TABLE tax_rates");
  EXPECT_FALSE(repo::catalogue::load_tax_rates(conn).has_value());
}

}  // namespace
