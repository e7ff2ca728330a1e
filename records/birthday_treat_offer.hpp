#pragma once
// A birthday treat granted to a customer and not yet used, as the till offers it on a sale or a bill.
#include <cstdint>
#include <optional>
#include <string>

struct BirthdayTreatOffer {
  std::string grant_uuid;
  std::string customer_uuid;
  std::string description;
  std::string kind;  // "percent_off" or "free_item"
  std::optional<std::int64_t> percent_off;
  std::optional<std::string> item_uuid;
  std::optional<std::string> item_name;
  std::string valid_to;  // the grant's last valid day, as stored

  // Appends the compact form, keys in field order; null when there is no offer.
  static void write(std::string& out, const std::optional<BirthdayTreatOffer>& offer);
  static std::string serialize(const std::optional<BirthdayTreatOffer>& offer);

  bool operator==(const BirthdayTreatOffer&) const = default;
};
