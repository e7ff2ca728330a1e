/*
 * Reads the supervised process's state under its mutex.
 */
#include "hub/etims_link.hpp"

namespace server {

SupervisedProcessState process_state(ProcessCell& cell) {
  auto lock = cell.mutex.lock();
  if (!lock) return SupervisedProcessState{::process_state::Stopped{}};
  // The copy completes before lock is destroyed.
  return cell.state;
}

}  // namespace server
