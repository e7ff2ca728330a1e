/*
 * Checks the short proof that a till makes from a shared secret, an address and the current time
 * slot, and that the hub side recomputes to accept or refuse it. One hello is made and then
 * checked under changed circumstances, or with its own bytes changed.
 */
#include "hub_link/till_hello.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace till_hello_test {

using hub_link::check_till_hello;
using hub_link::till_hello;
using hub_link::TILL_HELLO_SLOT_MS;

const std::vector<std::uint8_t> SECRET(32, 0x5a);
constexpr std::int64_t NOW = 1'780'000'123'456;

// A hello holds for the address it was made for, in its slot and the ones beside it, with the secret it was made
// with; nothing else makes one that holds.
TEST(TillHello, HoldsOnlyForItsAddressSecretAndSlot) {
  const auto made = till_hello(SECRET, "127.0.2.7", NOW);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->size(), hub_link::TILL_HELLO_SIZE);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> secret;
    std::string address;
    std::int64_t now;
    bool holds;
  };
  // Times move by whole slots, so the results do not depend on where in its slot NOW falls: one
  // slot either way is always a neighbour, two are always too far.
  const std::vector<Case> cases = {
      {"as made", SECRET, "127.0.2.7", NOW, true},
      {"written as an IPv4-mapped IPv6 address", SECRET, "::ffff:127.0.2.7", NOW, true},
      {"in the next slot", SECRET, "127.0.2.7", NOW + TILL_HELLO_SLOT_MS, true},
      {"in the slot before (the till's clock ahead)", SECRET, "127.0.2.7", NOW - TILL_HELLO_SLOT_MS, true},
      {"two slots on", SECRET, "127.0.2.7", NOW + 2 * TILL_HELLO_SLOT_MS, false},
      {"two slots before", SECRET, "127.0.2.7", NOW - 2 * TILL_HELLO_SLOT_MS, false},
      {"from the next address", SECRET, "127.0.2.8", NOW, false},
      {"from an IPv6 address", SECRET, "2001:db8::7", NOW, false},
      {"checked with another secret", std::vector<std::uint8_t>(32, 0x5b), "127.0.2.7", NOW, false},
      {"from an address that does not read", SECRET, "hub.local", NOW, false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_till_hello(c.secret, c.address, *made, c.now), c.holds) << c.what;

  auto changed = *made;
  // Each change below starts from a fresh copy, so one defect is tested at a time.
  changed.back() ^= 1;
  EXPECT_FALSE(check_till_hello(SECRET, "127.0.2.7", changed, NOW)) << "a bit of its HMAC changed";
  changed = *made;
  // The neighbouring slot would pass the time check, so the refusal shows that the HMAC covers the
  // slot too.
  changed[7] ^= 1;
  EXPECT_FALSE(check_till_hello(SECRET, "127.0.2.7", changed, NOW)) << "its slot changed to the next";
  changed = *made;
  changed.pop_back();
  EXPECT_FALSE(check_till_hello(SECRET, "127.0.2.7", changed, NOW)) << "a byte short";
}

TEST(TillHello, IsNoneWithoutASecretOrForAnAddressThatDoesNotRead) {
  // An empty secret gives no hello at all instead of one keyed with nothing. "192.0.2" has three
  // parts and is no address, while IPv6 is accepted.
  EXPECT_FALSE(till_hello({}, "127.0.2.7", NOW).has_value());
  EXPECT_FALSE(till_hello(SECRET, "", NOW).has_value());
  EXPECT_FALSE(till_hello(SECRET, "192.0.2", NOW).has_value());
  EXPECT_TRUE(till_hello(SECRET, "fd00::1", NOW).has_value());
}

}  // namespace till_hello_test
