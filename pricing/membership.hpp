#pragma once
// Which lines a customer's membership pays for, within its freezes, term, branches and limits of uses.
// Nothing here fails: a membership that fails a test is passed over.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pricing/local_time.hpp"
#include "records/customer_membership.hpp"

namespace pricing::membership {

// One per priced line, in line order.
struct MembershipLineInput {
  std::optional<std::string> item_uuid;  // none on a custom line
  bool apply_membership = true;
};

struct LineMembership {
  std::optional<std::string> membership_uuid;

  bool operator==(const LineMembership&) const = default;
};

// The memberships that may be used now, unlimited first, then renewable limited, then the rest, each
// group from the earliest term end.
std::vector<const CustomerMembership*> usable_memberships(std::span<const CustomerMembership> memberships,
                                                          Instant now, const TimeZone& zone);

// One per line; the uses this cart makes count for the lines after them.
std::vector<LineMembership> cover_lines(std::span<const CustomerMembership> memberships,
                                        std::span<const MembershipLineInput> lines,
                                        std::optional<std::string_view> branch_uuid, Instant now,
                                        const TimeZone& zone);

}  // namespace pricing::membership
