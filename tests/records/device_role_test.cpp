/*
 * Checks that each DeviceRole is written as its fixed JSON text and read back from it, and that
 * other texts are refused.
 */
#include "records/device_role.hpp"

#include <gtest/gtest.h>

#include <string>

#include "records/device_role_json.hpp"

namespace device_role_test {
namespace {

TEST(DeviceRoleJson, WritesAndReadsTheThreeTextsOnly) {
  const struct {
    DeviceRole role;
    std::string_view json;
  } cases[] = {{DeviceRole::Till, R"("till")"}, {DeviceRole::Hub, R"("hub")"}, {DeviceRole::TillAndHub, R"("till_and_hub")"}};
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_text(c.role), c.json);
    EXPECT_EQ(json::from_text<DeviceRole>(c.json).value_or(DeviceRole::Till), c.role) << c.json;
  }
  // Matching is case-sensitive, and the error is placed at the closing quote, the fifth character.
  const auto hub = json::from_text<DeviceRole>(R"("Hub")");
  ASSERT_FALSE(hub.has_value());
  EXPECT_EQ(hub.error().message,
            "unknown variant `Hub`, expected one of `till`, `hub`, `till_and_hub` at line 1 column 5");
}

}  // namespace
}  // namespace device_role_test
