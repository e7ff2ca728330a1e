#pragma once
// The keys of a JSON object in the order it holds them.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testing_support {

template <typename Json>
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

}  // namespace testing_support
