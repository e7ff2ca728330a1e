#pragma once
// The printed restaurant documents: a kitchen station's ticket and the guest bill of an open tab. Texts
// as they print, amounts in cents, times in ms since 1970 written in `time_zone` (an IANA name).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TicketKind { Order, Course, Void, Reprint };

struct TicketDocLine {
  std::string quantity;  // without a minus sign, also on a void ticket
  std::string name;
  std::vector<std::string> modifiers;  // one chosen option each
  std::optional<std::int64_t> seat;
  std::optional<std::string> note;

  bool operator==(const TicketDocLine&) const = default;
};

struct TicketDoc {
  TicketKind kind = TicketKind::Order;
  std::string station_name;  // "Kitchen" when the ticket has none
  std::optional<std::int64_t> ticket_number;
  std::string place;  // the table, "Takeaway", "Delivery", or "Bill" when the bill is gone
  std::optional<std::int64_t> covers;
  std::vector<std::string> notes;  // reservation notes for the kitchen
  std::string waiter;              // "Staff" when unknown
  std::int64_t sent_at = 0;
  std::string time_zone = "Africa/Nairobi";
  std::optional<std::int64_t> course;
  std::vector<TicketDocLine> lines;
  std::optional<std::string> void_reason;

  bool operator==(const TicketDoc&) const = default;
};

struct BillDocModifier {
  std::string name;
  std::int64_t price_cents = 0;

  bool operator==(const BillDocModifier&) const = default;
};

struct BillDocLine {
  std::string quantity;  // short decimal form: "2", "1.5"
  std::string name;
  std::vector<BillDocModifier> modifiers;
  std::int64_t amount_cents = 0;

  bool operator==(const BillDocLine&) const = default;
};

struct BillAmountLine {
  std::string label;
  std::int64_t amount_cents = 0;

  bool operator==(const BillAmountLine&) const = default;
};

struct BillDoc {
  std::string business_name;
  std::vector<std::string> header_lines;
  std::string place;
  std::vector<std::string> notes;  // reservation notes for the guest
  std::string receipt_number;
  std::string waiter;
  std::optional<std::int64_t> covers;
  std::int64_t printed_at = 0;
  std::string time_zone = "Africa/Nairobi";
  std::vector<BillDocLine> lines;  // without option and deposit lines
  std::int64_t subtotal_cents = 0;
  std::optional<BillAmountLine> discount;        // the birthday treat
  std::optional<BillAmountLine> service_charge;
  std::optional<BillAmountLine> tax;             // "VAT" added on top, "Includes VAT" inside the prices
  std::int64_t total_cents = 0;
  std::int64_t deposit_cents = 0;
  std::int64_t phone_paid_cents = 0;             // already paid from guests' phones
  std::vector<std::int64_t> guest_shares_cents;  // one per guest when split; empty otherwise

  bool operator==(const BillDoc&) const = default;
};
