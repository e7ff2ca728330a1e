#include "till/start.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TillText, UserAgentAndBranchCode) {
  till::HostConfig config;
  config.app_version = "0.4.0";
  config.platform = "linux";
  EXPECT_EQ(till::user_agent(config), "VorlekTill/0.4.0 (linux)");
  EXPECT_EQ(till::text_before_dash("NRB-01"), "NRB");
  EXPECT_EQ(till::text_before_dash("NRB"), "NRB");
  EXPECT_EQ(till::text_before_dash("-x"), "");
}

}  // namespace
