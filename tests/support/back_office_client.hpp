#pragma once
// A back-office client of the fake back office: trusts the fake's CA and holds the device token when one
// is given.
#include <optional>
#include <stdexcept>
#include <stdlib.h>
#include <string_view>

#include "sync/api_client.hpp"
#include "tests/support/fake_back_office.hpp"

namespace testing_support {

inline constexpr std::string_view kTestUserAgent = "VorlekTill/1.0.0 (test)";

inline api::ApiClient fake_office_client(const FakeBackOffice& office,
                                         std::optional<std::string_view> token = "device-token-1",
                                         std::string_view user_agent = kTestUserAgent) {
  ::setenv("VORLEK_TRUST_FILE", office.ca_file().c_str(), 1);
  auto made = api::ApiClient::make(office.base_url(), user_agent);
  if (!made) throw std::runtime_error(made.error().message());
  if (!token) return std::move(*made);
  return std::move(*made).with_token(*token);
}

}  // namespace testing_support
