// What the start benchmarks put in an enrolled till's folder: its secrets, and the earlier cash sales of its
// store.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "bench_store.hpp"
#include "db/device_state.hpp"
#include "db/sales.hpp"
#include "records/ids.hpp"
#include "records/secure.hpp"
#include "secrets/secret_store.hpp"
#include "till/open_device.hpp"

namespace bench_store {

// The store key and a token in the process-wide secret store the benchmarks' tills are set to.
inline void save_device_secrets(const std::filesystem::path& device_dir, const std::string& device_name,
                                const std::array<std::uint8_t, 32>& key) {
  secrets::DeviceSecrets saved;
  saved.database_key = key;
  saved.access_token = secure::String("bench-token");
  if (auto stored = till::open_secret_store(2, false, device_dir, device_name)->save(saved); !stored)
    throw std::runtime_error("the secrets were not saved");
}

// Sale `s` of the shift, three lines made by `make_line(sale_uuid, position)` and paid exactly in cash, one
// sale a minute from `first_at`.
inline SaleRecord three_line_cash_sale(int s, const char* prefix, const char* shift, const char* staff,
                                      std::int64_t first_at,
                                      const std::function<SaleLineRow(const std::string&, int)>& make_line) {
  SaleRecord sale;
  SaleHeader& h = sale.header;
  h.uuid = ids::new_uuid();
  h.receipt_counter = s + 1;
  h.receipt_number = repo::device_state::format_receipt_number(prefix, h.receipt_counter);
  h.device_seq = s + 2;
  h.shift_uuid = shift;
  h.sold_by_staff_uuid = staff;
  h.payment_method = pricing::PaymentMethod::Cash;
  h.prices_include_tax = true;
  h.created_at = first_at + s * 60'000LL;
  h.completed_at = h.created_at;
  for (int l = 0; l < 3; ++l) {
    SaleLineRow line = make_line(h.uuid, l);
    h.subtotal_cents += line.net_cents;
    sale.lines.push_back(std::move(line));
  }
  h.total_cents = h.paid_cents = h.subtotal_cents;
  sale.payments.push_back(cash_payment(h));
  return sale;
}

}  // namespace bench_store
