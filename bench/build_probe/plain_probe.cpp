// The yardstick for the error probe: the same function on a plain error record.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

struct PlainError {
  std::string code;
  nlohmann::json detail;
};

std::expected<int, PlainError> probe_inner(int x);

std::expected<int, PlainError> probe_outer(int x) {
  auto r = probe_inner(x);
  if (!r) {
    if (r.error().code == "wrong_pin") return 0;
    return std::unexpected(r.error());
  }
  if (*r < 0) return std::unexpected(PlainError{"wrong_pin", 2});
  return *r + 1;
}
