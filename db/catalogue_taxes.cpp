#include "db/catalogue_taxes.hpp"

#include "db/rows.hpp"

namespace repo::catalogue {

std::expected<std::map<pricing::tax::TaxType, TaxRate>, db::DbError>
load_tax_rates(db::Connection &conn) {
  auto stmt = conn.prepare(
      "SELECT code, name, rate_basis_points FROM tax_rates ORDER BY rowid");
  if (!stmt)
    return std::unexpected(stmt.error());
  auto rows = db::collect_rows<std::string, std::string, std::int64_t>(*stmt);
  if (!rows)
    return std::unexpected(rows.error());
  std::map<pricing::tax::TaxType, TaxRate> rates;
  for (auto &[code, name, basis_points] : *rows) {
    auto band = pricing::tax::TaxType::from_text(code);
    if (!band)
      continue;
    rates[*band] = TaxRate{*band, std::move(name), basis_points};
  }
  return rates;
}

} // namespace repo::catalogue
