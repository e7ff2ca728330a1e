/*
 * Writes sync problems as a JSON array, with the field table below giving each object's member
 * names.
 */
#include <tuple>

#include "records/record_json.hpp"
#include "till/sync_problems.hpp"

template <>
struct json::Table<screen_ops::SyncProblem> {
  using R = screen_ops::SyncProblem;
  static constexpr std::string_view name = "struct SyncProblem";
  // Reordering or renaming entries here changes the JSON that readers of the list receive.
  static constexpr auto fields = std::tuple{
      json::field("mutation_uuid", &R::mutation_uuid),
      json::field("kind", &R::kind),
      json::field("error_code", &R::error_code),
      json::field("message", &R::message),
      json::field("subject", &R::subject),
      json::field("status", &R::status),
      json::field("at", &R::at),
  };
};

namespace screen_ops {

void SyncProblem::serialize(std::span<const SyncProblem> problems, std::string& out) {
  // Text already in out stays in front of the array.
  out += '[';
  for (std::size_t i = 0; i < problems.size(); ++i) {
    // The comma precedes each object but the first: two problems give [a,b], none gives [].
    if (i) out += ',';
    json::write(out, problems[i]);
  }
  out += ']';
}

}  // namespace screen_ops
