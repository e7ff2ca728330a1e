#pragma once
// The till core object as the core's own operations see it: the opened device, taken for the length of
// one operation. The till service implements it.
#include <expected>
#include <memory>

#include "core/database.hpp"
#include "core/errors.hpp"

namespace till {

// The device that is open on this till.
class OpenTill {
 public:
  virtual ~OpenTill() = default;
  virtual ::database::Database& database() = 0;
};

class Till {
 public:
  virtual ~Till() = default;
  // not_enrolled when no device is open; database_busy while the device is being replaced
  // (restore, wipe, sign-out).
  virtual std::expected<std::shared_ptr<OpenTill>, errors::PosError> opened() = 0;
};

}  // namespace till
