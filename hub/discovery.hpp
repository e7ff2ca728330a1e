#pragma once
// Finding the branch's store hub from a till: the known address is checked with a TCP connect, and when it
// does not answer (or none is known) the shop network is browsed by multicast DNS for hubs of this tenant
// and branch; the one found is kept as "hub.discovered_address".
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "hub/tls_identity.hpp"
#include "printing/mdns_browser.hpp"

namespace discovery {

inline constexpr std::chrono::milliseconds BROWSE_TIME{3000};
inline constexpr std::chrono::milliseconds PROBE_TIME{2000};
inline constexpr std::uint16_t DEFAULT_HUB_PORT = 8443;

// One hub answer of a browse.
struct FoundHub {
  std::string device_uuid;  // empty when the answer has no "device"
  std::string address;      // dotted IPv4 when the answer has one, else its first address in brackets
  std::uint16_t port = 0;
  std::optional<std::string> version;
  std::optional<std::string> fingerprint;  // the announced "fp"; never used for pinning

  bool operator==(const FoundHub&) const = default;
};

// "<address>:<port>", as "hub.discovered_address" keeps it.
std::string address_text(const FoundHub& hub);

// The value of a TXT key (the first string of that key; a key without "=" has the empty value); none when
// no string has the key. Keys compare byte for byte.
std::optional<std::string> txt_value(const std::vector<std::string>& txt, std::string_view key);

// The hub an answer describes when its "tenant" and "branch" are exactly the given ones and it has an
// address; none otherwise.
std::optional<FoundHub> hub_of(const mdns::ResolvedService& answer, std::string_view tenant_uuid,
                               std::string_view branch_uuid);

// Where the browse asks and for how long; the probe's time limit. Tests put in a loopback group and
// shorter times.
struct FindOptions {
  mdns::Destination destination{};
  std::chrono::milliseconds browse_time = BROWSE_TIME;
  std::chrono::milliseconds probe_time = PROBE_TIME;
  std::chrono::milliseconds first_repeat{1000};  // when the browse asks again
};

// The hubs of the tenant and branch that answered within the time, in the order they answered, the first
// answer of each device only. Lasts the whole time; never fails (a browser that cannot start finds none).
std::vector<FoundHub> browse(std::string_view tenant_uuid, std::string_view branch_uuid,
                             std::chrono::milliseconds time_limit, const FindOptions& options = {});

// True when a TCP connection to "<host>:<port>" (8443 when the text has no ":"; an IPv6 host in brackets)
// is made within the time; it is closed at once. A host that does not resolve gives false.
bool probe(std::string_view address, std::chrono::milliseconds time_limit = PROBE_TIME);

// Browses for this till's tenant and branch and saves the first hub found that is not this till (this
// till's own answer only while it runs the hub) as "hub.discovered_address"; answers the saved text, or
// none (the setting left as it is).
std::expected<std::optional<std::string>, errors::PosError> browse_and_store(till::Till& till,
                                                                             const FindOptions& options = {});

// Checks the hub address this till uses: a typed one is left alone; a discovered or branch-record one that
// answers stays; a discovered one that does not is deleted; then browses and stores. Answers the address
// just saved, or none. Errors are Core ones.
std::expected<std::optional<std::string>, server::ServerError> find_hub(till::Till& till,
                                                                        const FindOptions& options = {});

}  // namespace discovery
