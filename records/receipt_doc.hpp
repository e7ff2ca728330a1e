#pragma once
// The receipt data of one sale, ready to lay out: every text as it prints, every amount in cents.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct ReceiptDocLine {
  std::string name;
  std::string quantity;  // as printed: "2", "1.5", "0.25"
  std::optional<std::string> unit;
  std::optional<std::string> offer_name;
  std::int64_t unit_price_cents = 0;
  std::int64_t amount_cents = 0;  // before any discount
  std::int64_t discount_cents = 0;  // staff and reward discounts together
  std::int64_t offer_discount_cents = 0;
  std::int64_t promotion_discount_cents = 0;
  // At most one of these: a bottle deposit of another line, a dish's option, a part of a package.
  bool is_deposit = false;
  bool is_option = false;
  bool is_package_item = false;

  bool operator==(const ReceiptDocLine&) const = default;
};

struct ReceiptPromotion {
  std::string name;
  std::int64_t discount_cents = 0;

  bool operator==(const ReceiptPromotion&) const = default;
};

struct ReceiptTaxLine {
  std::string code;   // as stored on the sale lines ("B")
  std::string label;  // "VAT 16%"; may be empty
  std::int64_t tax_cents = 0;

  bool operator==(const ReceiptTaxLine&) const = default;
};

struct ReceiptPayment {
  std::string label;
  std::optional<std::string> reference;  // an M-Pesa code
  std::int64_t amount_cents = 0;
  bool to_confirm = false;  // still pending
  // What the customer handed over, for cash that gave change; the row shows it in place of the amount.
  std::optional<std::int64_t> tendered_cents;

  bool operator==(const ReceiptPayment&) const = default;
};

struct ReceiptCustomer {
  std::string phone;  // printed masked
  std::optional<std::string> name;
  std::optional<std::int64_t> points_earned;
  std::optional<std::int64_t> points_balance;
  std::optional<std::int64_t> points_balance_at;  // ms since 1970, when the balance came from the back office
  std::int64_t points_used = 0;

  bool operator==(const ReceiptCustomer&) const = default;
};

struct ReceiptServiceCharge {
  std::string name;
  std::int64_t amount_cents = 0;

  bool operator==(const ReceiptServiceCharge&) const = default;
};

// How the customer reaches the receipt online.
namespace receipt_link {
struct None {
  bool operator==(const None&) const = default;
};
struct Online {
  std::string address;
  bool operator==(const Online&) const = default;
};
struct BySms {
  bool operator==(const BySms&) const = default;
};
}  // namespace receipt_link

using ReceiptLink = std::variant<receipt_link::None, receipt_link::Online, receipt_link::BySms>;

// Times are ms since 1970, written in `time_zone` (an IANA name).
struct ReceiptDoc {
  std::optional<std::int64_t> copy_printed_at;  // set only on a copy
  bool voided = false;
  std::string business_name;
  std::string branch_name;
  std::vector<std::string> header_lines;
  std::string receipt_number;
  std::int64_t created_at = 0;
  std::string cashier_name;
  std::vector<ReceiptDocLine> lines;
  std::int64_t subtotal_cents = 0;  // the service charge taken out
  std::int64_t offer_savings_cents = 0;
  std::vector<ReceiptPromotion> promotions;
  std::int64_t promotion_savings_cents = 0;  // shown only without promotions
  std::int64_t discount_cents = 0;
  std::int64_t rewards_cents = 0;
  std::optional<ReceiptServiceCharge> service_charge;
  bool prices_include_tax = true;
  std::vector<ReceiptTaxLine> tax_lines;
  std::int64_t total_cents = 0;
  std::vector<ReceiptPayment> payments;
  std::int64_t change_cents = 0;
  std::optional<ReceiptCustomer> customer;
  bool show_points = true;
  std::vector<std::string> footer_lines;
  ReceiptLink link;
  std::string time_zone = "Africa/Nairobi";

  bool operator==(const ReceiptDoc&) const = default;
};
