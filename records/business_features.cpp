/*
 * Turns feature names into BusinessFeature values and collects them in sets held as indexes.
 */
#include "records/business_features.hpp"

#include <string>

std::expected<BusinessFeature, pricing::UnknownValue>
BusinessFeature::parse(std::string_view name) {
  // The position found becomes the enumerator, so names and Value must keep the same order:
  // "vehicle" at 2 is Value::Vehicle.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name)
      return BusinessFeature(static_cast<Value>(i));
  }
  return std::unexpected(pricing::UnknownValue{std::string(name), names});
}

namespace pricing::features {

FeatureSet FeatureSet::from_names(const nlohmann::json &value) {
  FeatureSet set;
  auto add = [&](std::string_view name) {
    // An unknown name's error is dropped here, and a repeated name adds nothing to the set. "tax"
    // inserts 28.
    if (auto feature = BusinessFeature::parse(name))
      set.indexes_.insert(feature->index());
  };
  if (value.is_array()) {
    for (const auto &element : value)
      if (element.is_string())
        add(element.get_ref<const std::string &>());
  } else if (value.is_object()) {
    // {"tax": true, "returns": false}: only the names switched on count.
    for (const auto &[name, on] : value.items())
      if (on.is_boolean() && on.get<bool>())
        add(name);
  }
  return set;
}

// Works on a copy, so the set it is called on stays unchanged.
FeatureSet FeatureSet::with(BusinessFeature feature) const {
  FeatureSet copy = *this;
  copy.indexes_.insert(feature.index());
  return copy;
}

} // namespace pricing::features
