#pragma once
// Reads an answer's record by its json::Table: the reader that api::send and api::decode take.
#include "records/record_json.hpp"

namespace api {

inline constexpr auto by_table = []<class T>(json::Reader& reader, T& out) {
  return json::Codec<T>::read_text(reader, out);
};

}  // namespace api
