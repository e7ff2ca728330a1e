/*
 * Pins the JSON form of auth::Session and auth::Approval in both directions. One cashier session
 * feeds the exact-text check and the round trip, while hand-written texts cover the array form and
 * the refusals. Reading gives a result that holds either the record or an error, so has_value is
 * asserted before the record inside is used.
 */
#include "records/staff_session.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

auth::Session cashier() {
  auth::Session s;
  s.session_uuid = "5b0c1f1e-8a4d-4d8e-9d3c-0f6a1b2c3d4e";
  s.staff_uuid = "s1";
  s.staff_name = "Wanjiru";
  s.role = "cashier";
  // Listed out of byte order; the set sorts them, so custom.thing is written first and
  // tenant.points comes before tenant.pos, since i sorts before s. These are plain strings, unlike
  // the Permission in an Approval.
  s.permissions = {"tenant.points.void", "tenant.pos.shifts.manage", "custom.thing"};
  s.started_at = 1765800000000;
  s.signed_in_offline = true;
  return s;
}

TEST(StaffSessionJson, SessionIsWrittenInFieldOrderWithSortedPermissions) {
  EXPECT_EQ(json::to_text(cashier()),
            R"({"session_uuid":"5b0c1f1e-8a4d-4d8e-9d3c-0f6a1b2c3d4e","staff_uuid":"s1","staff_name":"Wanjiru",)"
            R"("role":"cashier","permissions":["custom.thing","tenant.points.void","tenant.pos.shifts.manage"],)"
            R"("started_at":1765800000000,"signed_in_offline":true})");
}

TEST(StaffSessionJson, SessionReadsBackFromObjectAndArrayAndCollapsesRepeatedPermissions) {
  auto from_object = json::from_text<auth::Session>(json::to_text(cashier()));
  ASSERT_TRUE(from_object.has_value()) << from_object.error().message;
  EXPECT_EQ(from_object->permissions, cashier().permissions);
  EXPECT_EQ(from_object->started_at, cashier().started_at);

  // The array form has no keys, so values are matched by position in the written field order. A
  // repeated permission is folded and not refused: b, a, b becomes {a, b}.
  auto from_array = json::from_text<auth::Session>(
      R"(["u","s1","Wanjiru","cashier",["b","a","b"],5,false])");
  ASSERT_TRUE(from_array.has_value()) << from_array.error().message;
  EXPECT_EQ(from_array->permissions, (std::set<std::string>{"a", "b"}));
  EXPECT_FALSE(from_array->signed_in_offline);

  // An unknown key such as other is skipped, while a known key given twice is refused in the next
  // test.
  auto with_extra = json::from_text<auth::Session>(
      R"({"other":1,"session_uuid":"u","staff_uuid":"s","staff_name":"n","role":"r","permissions":[],)"
      R"("started_at":1,"signed_in_offline":true})");
  EXPECT_TRUE(with_extra.has_value());
}

TEST(StaffSessionJson, MalformedSessionsAreRefused) {
  // Each text breaks one rule and is otherwise well formed, so a failure points to the rule that
  // stopped holding.
  const std::string cases[] = {
      // signed_in_offline missing
      R"({"session_uuid":"u","staff_uuid":"s","staff_name":"n","role":"r","permissions":[],"started_at":1})",
      // six values
      R"(["u","s","n","r",[],1])",
      // eight values
      R"(["u","s","n","r",[],1,true,true])",
      // a key twice
      R"({"session_uuid":"u","session_uuid":"v","staff_uuid":"s","staff_name":"n","role":"r","permissions":[],)"
      R"("started_at":1,"signed_in_offline":true})",
      // a permission that is not a string
      R"(["u","s","n","r",[1],1,true])",
      // started_at not an integer
      R"(["u","s","n","r",[],1.5,true])",
      // signed_in_offline not a boolean
      R"(["u","s","n","r",[],1,"yes"])",
  };
  for (const auto& text : cases) EXPECT_FALSE(json::from_text<auth::Session>(text).has_value()) << text;
}

TEST(StaffSessionJson, ApprovalPutsThePermissionBeforeTheTime) {
  // The written order comes from the type, not from these assignments: approved_at is set first,
  // yet permission is written ahead of it.
  auth::Approval a;
  a.approval_uuid = "a1";
  a.manager_staff_uuid = "m1";
  a.manager_name = "Otieno";
  a.approved_at = 1765800000000;
  a.permission = Permission::PosDevicesManage;
  const std::string text = json::to_text(a);
  EXPECT_EQ(text, R"({"approval_uuid":"a1","manager_staff_uuid":"m1","manager_name":"Otieno",)"
                  R"("permission":"tenant.pos.devices.manage","approved_at":1765800000000})");
  auto back = json::from_text<auth::Approval>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->permission, Permission::PosDevicesManage);
  auto array = json::from_text<auth::Approval>(R"(["a1","m1","Otieno","tenant.points.void",7])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->approved_at, 7);
  EXPECT_EQ(array->permission, Permission::PointsVoid);
}

TEST(StaffSessionJson, ApprovalWithAnUnknownPermissionOrMissingKeyIsRefused) {
  // A text must match a known permission, and the match is case-sensitive, as Tenant.points.void
  // shows. The last two lack approved_at, once as an object and once as an array of four values;
  // neither form fills in a default.
  const std::string cases[] = {
      R"({"approval_uuid":"a1","manager_staff_uuid":"m1","manager_name":"O","permission":"tenant.pos.everything",)"
      R"("approved_at":1})",
      R"({"approval_uuid":"a1","manager_staff_uuid":"m1","manager_name":"O","permission":"Tenant.points.void",)"
      R"("approved_at":1})",
      R"({"approval_uuid":"a1","manager_staff_uuid":"m1","manager_name":"O","permission":"tenant.points.void"})",
      R"(["a1","m1","O","tenant.points.void"])",
  };
  for (const auto& text : cases) EXPECT_FALSE(json::from_text<auth::Approval>(text).has_value()) << text;
}

}  // namespace
