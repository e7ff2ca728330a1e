/*
 * Maps an offer's fields to their JSON keys in one table, which both functions below hand to the
 * json templates. The optional goes through whole, so neither function tests for a missing offer.
 */
#include "records/birthday_treat_offer.hpp"

#include "records/record_json.hpp"

template <>
struct json::Table<BirthdayTreatOffer> {
  using O = BirthdayTreatOffer;
  static constexpr std::string_view name = "struct BirthdayTreatOffer";
  // The entries set the key order of the text, whatever order the struct declares.
  static constexpr auto fields = std::tuple{
      json::field("grant_uuid", &O::grant_uuid),
      json::field("customer_uuid", &O::customer_uuid),
      json::field("description", &O::description),
      json::field("kind", &O::kind),
      json::field("percent_off", &O::percent_off),
      json::field("item_uuid", &O::item_uuid),
      json::field("item_name", &O::item_name),
      json::field("valid_to", &O::valid_to),
  };
};

void BirthdayTreatOffer::write(std::string& out, const std::optional<BirthdayTreatOffer>& offer) {
  json::write(out, offer);
}

std::string BirthdayTreatOffer::serialize(const std::optional<BirthdayTreatOffer>& offer) {
  return json::to_text(offer);
}
