// A shop after years of trading: the store the scale benchmarks open, generated on first use and kept
// under the build folder while its generator is unchanged.
#pragma once

#include <filesystem>
#include <string>

namespace five_year_store {

namespace fs = std::filesystem;

struct Shop {
  fs::path data_dir;         // a till's data folder: current-device, the device folder with its secrets
  std::string device_name;   // the device folder's name under data_dir
  fs::path store;            // data_dir / device_name / "till.db"
  int sales = 0;             // sales in the store, the open shift's included
  int items = 0;
  std::string staff_uuid;    // the cashier of the open shift
  std::string open_shift_uuid;  // the shift still open, holding the last 500 sales

  std::string item_barcode(int i) const;    // of item i, 0 <= i < items
  std::string receipt_number(int s) const;  // of sale s, 0 <= s < sales
  std::string customer_phone(int c) const;  // of customer c
};

// The shop with `sales` sales (1,000,000 and 50,000 are the figures' sizes). Read it only: a benchmark
// that writes works on copy_of.
const Shop& shop(int sales);

// A copy of the shop's data folder made under `into`: the same shop at other paths.
Shop copy_of(const Shop& shop, const fs::path& into);

}  // namespace five_year_store
