#pragma once
// A return request: which sale the goods come from, which of its lines and how much of each, why, and
// how the money goes back. The web view sends it with the return commands, and the open exchange keeps
// it inside its stored draft.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "records/decimal.hpp"
#include "records/json_reader.hpp"
#include "records/pricing_values.hpp"

// One line of the sale given back.
struct ReturnLineInput {
  std::string line_uuid;
  pricing::Quantity quantity;
  // The goods go back into stock.
  bool restock = false;

  // The value of a return's "lines" at the reader's place (an array of lines, each an object or an array
  // of its three values); the reader is left after it.
  static std::expected<std::vector<ReturnLineInput>, json::Error> from_json(json::Reader& reader);
  // The same from a parsed value, as a command argument arrives.
  static std::expected<std::vector<ReturnLineInput>, json::Error> from_json(const nlohmann::json& lines);

  bool operator==(const ReturnLineInput&) const = default;
};

struct ReturnInput {
  std::string sale_uuid;
  std::vector<ReturnLineInput> lines;
  // As typed; may be empty.
  std::string reason;
  pricing::PaymentMethod refund_method;
  // Such as the mobile-money code of the refund payment.
  std::optional<std::string> refund_reference;

  // Reads one return at the reader's place (the "input" inside a stored exchange draft) and leaves the
  // reader after it.
  static std::expected<ReturnInput, json::Error> from_json(json::Reader& reader);
  // The "input" argument of the return commands, already parsed.
  static std::expected<ReturnInput, json::Error> from_json(const nlohmann::json& value);
  // Compact, keys in declared order, quantities with three decimals.
  std::string to_json() const;

  bool operator==(const ReturnInput&) const = default;
};
