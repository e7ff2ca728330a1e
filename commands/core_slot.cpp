/*
 * Asks the variant for the started core first; only when that fails is the stored error copied
 * out.
 */
#include "commands/core_slot.hpp"

namespace commands {

std::expected<std::shared_ptr<till::Till>, CommandError> core_from_state(const CoreSlot& slot) {
  if (const auto* started = std::get_if<workers::TillHandle>(&slot.core)) return started->shared();
  return std::unexpected(std::get<CommandError>(slot.core));
}

}  // namespace commands
