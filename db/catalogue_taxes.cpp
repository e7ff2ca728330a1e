#include "db/catalogue_taxes.hpp"

#include <array>

#include "db/rows.hpp"

namespace repo::catalogue {
namespace {

// Built-in rates in basis points, A to E, for bands the business has not set.
constexpr std::array<std::int64_t, 5> kBuiltinBasisPoints{0, 1600, 0, 0, 800};

std::map<pricing::tax::TaxType, TaxRate> builtin_rates() {
  std::map<pricing::tax::TaxType, TaxRate> rates;
  for (std::size_t i = 0; i < kBuiltinBasisPoints.size(); ++i) {
    const pricing::tax::TaxType band(static_cast<pricing::tax::TaxType::Value>(i));
    rates[band] = TaxRate{band, std::string(band.builtin_label()), kBuiltinBasisPoints[i]};
  }
  return rates;
}

}  // namespace

std::expected<std::map<pricing::tax::TaxType, TaxRate>, db::DbError>
load_tax_rates(db::Connection &conn) {
  auto stmt = conn.prepare(
      "SELECT code, name, rate_basis_points FROM tax_rates ORDER BY rowid");
  if (!stmt)
    return std::unexpected(stmt.error());
  auto rows = db::rows::read_text_text_integer(*stmt);
  if (!rows)
    return std::unexpected(rows.error());
  auto rates = builtin_rates();
  for (auto &[code, name, basis_points] : *rows) {
    auto band = pricing::tax::TaxType::from_code(code);
    if (!band)
      continue;
    rates[*band] = TaxRate{*band, std::move(name), basis_points};
  }
  return rates;
}

} // namespace repo::catalogue
