#pragma once
// A shift as the tests open it: "shift-1" of "staff-1", its float taken from the drawer.
#include "db/shifts.hpp"

namespace testing_support {

inline repo::shifts::Shift test_shift() {
  repo::shifts::Shift shift;
  shift.uuid = "shift-1";
  shift.device_seq = 1;
  shift.staff_uuid = "staff-1";
  shift.opened_at = 1'000;
  shift.float_source = "drawer";
  return shift;
}

}  // namespace testing_support
