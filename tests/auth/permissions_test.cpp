/*
 * Checks that a permission is granted only when the session holds its exact text.
 */
#include "auth/permissions.hpp"

#include <gtest/gtest.h>

namespace permissions_test {
namespace {

TEST(HasPermission, ExactTextOnly) {
  auth::Session session;
  EXPECT_FALSE(auth::has_permission(session, Permission::PointsVoid));
  // Neither a shorter name nor the same name in capitals grants anything, and an unknown name does
  // no harm.
  session.permissions = {"tenant.points.void", "tenant.pos.shifts", "TENANT.POS.SHIFTS.MANAGE", "made.up"};
  EXPECT_TRUE(auth::has_permission(session, Permission::PointsVoid));
  EXPECT_FALSE(auth::has_permission(session, Permission::PosShiftsManage));
  EXPECT_FALSE(auth::has_permission(session, Permission::PosShiftsView));
}

}  // namespace
}  // namespace permissions_test
