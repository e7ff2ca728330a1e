// What an operation file pays for the till error: make one kind, pass an error on, inspect one kind.
#include <expected>

#include "core/errors.hpp"

std::expected<int, errors::PosError> probe_inner(int x);

std::expected<int, errors::PosError> probe_outer(int x) {
  auto r = probe_inner(x);
  if (!r) {
    if (r.error().is<errors::kinds::WrongPin>()) return 0;
    return std::unexpected(r.error());
  }
  if (*r < 0) return std::unexpected(errors::kinds::WrongPin{2});
  return *r + 1;
}
