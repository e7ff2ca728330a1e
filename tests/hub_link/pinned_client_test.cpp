/*
 * Checks that a hub client trusts a TLS hub by its pinned certificate fingerprint alone. A client
 * is built from an address, pin, device, version and secret; building it opens no connection, and
 * a missing or malformed pin fails there. The certificate is compared during the handshake of each
 * request, and the outcome shows both in the returned error and in the client's mismatched flag.
 * The FakeHub presents a chosen certificate and records the requests that got through.
 */
#include "hub_link/pinned_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "hub_link/sign_request.hpp"
#include "tests/support/fake_hub.hpp"

namespace pinned_client_test {

namespace {

using namespace std::chrono_literals;
using hub_link::HubLinkError;
using testing_support::FakeHub;
using testing_support::FakeResponse;

// Takes the address and secret from the hub but the pin from the caller, so a test can make the
// pin disagree with the certificate presented.
std::expected<host::HubClient, HubLinkError> client_for(const FakeHub& hub, std::optional<std::string> pin) {
  const auto secret = hub.lan_secret();
  return host::pinned_hub_client(hub.address(), pin, "till-1", "1.4.2", secret);
}

// A GET of the states route through the client; the hub answers {"seq": 1}.
std::expected<lan_auth::HubAnswer, HubLinkError> ask(const host::HubClient& client) {
  return lan_auth::sign_request(client, "GET", "/hub/v1/tickets/states?since=0", "", 5s);
}

TEST(HubBaseUrl, AddsTheHubPortUnlessTheAddressNamesOne) {
  // Spaces, a given https scheme and trailing slashes are removed before the port is looked for.
  // Brackets matter: the colons inside "[fe80::1]" are part of the address, so 8443 is still
  // added, while the one after the bracket in "[fe80::1]:8443" names a port.
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.7", "https://10.0.0.7:8443"},
      {"10.0.0.7:9000", "https://10.0.0.7:9000"},
      {" https://10.0.0.7:8443/ ", "https://10.0.0.7:8443"},
      {"https://10.0.0.7:8443", "https://10.0.0.7:8443"},
      {"hub.local//", "https://hub.local:8443"},
      {"[fe80::1]", "https://[fe80::1]:8443"},
      {"[fe80::1]:8443", "https://[fe80::1]:8443"},
  };
  for (const auto& [address, url] : cases) EXPECT_EQ(host::hub_base_url(address), url) << address;
}

TEST(NormaliseFingerprint, TrimsLowersAndDropsColons) {
  EXPECT_EQ(host::normalise_fingerprint(" AB:cd:EF\n"), "abcdef");
  // Only colons are dropped as separators; a dash stays, so a pin written with dashes does not
  // turn into plain hex digits.
  EXPECT_EQ(host::normalise_fingerprint("ab-cd"), "ab-cd");
}

// The hub's certificate names "vorlek-hub.local", not the 127.0.0.1 it is reached at, and no CA signed it.
TEST(PinnedHubClient, ReachesOnlyAHubWhosePinnedCertificateMatches) {
  const std::string pin = testing_support::hub_certificate().fingerprint;
  std::string colons;  // 95 characters: pairs of upper-case digits between ":"
  // Walks the 64 hex digits in pairs: 32 pairs and the 31 colons between them make 95 characters.
  // toupper gets an unsigned char because a negative char value would be undefined behaviour.
  for (std::size_t i = 0; i < pin.size(); i += 2) {
    if (i > 0) colons += ':';
    colons += static_cast<char>(std::toupper(static_cast<unsigned char>(pin[i])));
    colons += static_cast<char>(std::toupper(static_cast<unsigned char>(pin[i + 1])));
  }
  ASSERT_EQ(colons.size(), 95u);

  struct Case {
    const char* name;
    const testing_support::HubCertificate& presented;
    std::string pin;
    bool reached;
  };
  // The pin replaces the usual certificate checks: an expired certificate is accepted when it is
  // the pinned one, and another certificate is refused.
  const Case cases[] = {
      {"lower-case pin", testing_support::hub_certificate(), pin, true},
      {"upper case with colons", testing_support::hub_certificate(), colons, true},
      {"an expired certificate pinned", testing_support::expired_hub_certificate(),
       testing_support::expired_hub_certificate().fingerprint, true},
      {"another machine's certificate", testing_support::foreign_certificate(), pin, false},
  };
  for (const Case& c : cases) {
    // A new hub for each case starts with an empty call log, which the refused case relies on
    // below.
    FakeHub hub(c.presented);
    hub.on("GET", "/hub/v1/tickets/states", FakeResponse::json(200, R"({"seq":1})"));
    auto client = client_for(hub, c.pin);
    ASSERT_TRUE(client.has_value()) << c.name;
    const auto answer = ask(*client);
    if (c.reached) {
      ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().message();
      EXPECT_EQ(answer->body, nlohmann::json({{"seq", 1}})) << c.name;
      EXPECT_FALSE(client->mismatched->load()) << c.name;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.name;
      EXPECT_EQ(answer.error(), HubLinkError::certificate_mismatch()) << c.name;
      EXPECT_EQ(answer.error().message(),
                "the hub's certificate does not match the one the server says this branch's hub has");
      // The handshake failed, so no request was sent.
      EXPECT_TRUE(hub.calls().empty()) << c.name;
    }
  }
}

// One client is used throughout, so a mismatch must not stick: the later good handshake has to
// clear the flag.
TEST(PinnedHubClient, SucceedsAfterAMismatchOnceTheHubPresentsThePinnedCertificate) {
  FakeHub hub(testing_support::foreign_certificate());
  hub.on("GET", "/hub/v1/tickets/states", FakeResponse::json(200, R"({"seq":1})"));
  auto client = client_for(hub, testing_support::hub_certificate().fingerprint);
  ASSERT_TRUE(client.has_value());
  const auto refused = ask(*client);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HubLinkError::Kind::CertificateMismatch);
  EXPECT_TRUE(client->mismatched->load());

  // Swaps the certificate on the running hub; the address and the client stay the same.
  hub.present(testing_support::hub_certificate());
  const auto answered = ask(*client);
  ASSERT_TRUE(answered.has_value()) << answered.error().message();
  EXPECT_EQ(answered->status, 200);
  EXPECT_FALSE(client->mismatched->load());
  // The refused attempt ended in the handshake, so only the second request was recorded.
  EXPECT_EQ(hub.calls().size(), 1u);
}

TEST(PinnedHubClient, WithoutAUsablePinIsNotTrusted) {
  const std::string pin = testing_support::hub_certificate().fingerprint;
  // A pin must come to 64 characters once normalised. These are absent, 63 long, 66 long and
  // empty, and " : " becomes empty after trimming and dropping the colon.
  const std::optional<std::string> pins[] = {std::nullopt, pin.substr(0, 63), pin + "ab", "", " : "};
  const std::vector<std::uint8_t> secret(32, 7);
  for (const auto& p : pins) {
    // The refusal comes while the client is being built, so nothing has to listen at this address.
    const auto client = host::pinned_hub_client("127.0.0.1:1", p, "till-1", "1.4.2", secret);
    ASSERT_FALSE(client.has_value()) << p.value_or("none");
    EXPECT_EQ(client.error(), HubLinkError::no_certificate()) << p.value_or("none");
  }
}

TEST(PinnedHubClient, CarriesTheBaseUrlDeviceVersionAndSecret) {
  const std::vector<std::uint8_t> secret(32, 7);
  // Sixty-four letters "a" have the form of a fingerprint, which is enough here: no hub is
  // contacted, so the pin is never compared.
  const auto client = host::pinned_hub_client(" 10.0.0.7/ ", std::string(64, 'a'), "till-1", "1.4.2", secret);
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->base_url, "https://10.0.0.7:8443");
  EXPECT_EQ(client->device_uuid, "till-1");
  EXPECT_EQ(client->app_version, "1.4.2");
  // The form with both end iterators also fails when the lengths differ, and does not need the two
  // containers to be of one type.
  EXPECT_TRUE(std::equal(client->lan_secret.begin(), client->lan_secret.end(), secret.begin(), secret.end()));
  EXPECT_FALSE(client->mismatched->load());
}

TEST(HubLinkErrorText, NamesWhatFailed) {
  EXPECT_EQ(HubLinkError::unreachable("connection refused").message(),
            "the hub cannot be reached: connection refused");
  EXPECT_EQ(HubLinkError::no_certificate().message(), "the server has not told this till the hub's certificate yet");
  EXPECT_EQ(HubLinkError::answered(418, "teapot").message(), "the hub answered 418: teapot");
}

}  // namespace

}  // namespace pinned_client_test
