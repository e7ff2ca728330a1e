#pragma once
// The bodies that tills send the store hub to act on its kitchen tickets and to bring their places and
// bills up to date. Readers take a whole text: a repeated key is refused, unknown keys are skipped.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_reader.hpp"

// Marks lines of a hub ticket ready or not ready.
struct ReadyRequest {
  // None: every line not voided. An empty list chooses no line.
  std::optional<std::vector<std::string>> line_uuids{};
  bool ready = false;
  std::optional<std::string> staff_name{};
  std::optional<std::string> staff_uuid{};

  static std::expected<ReadyRequest, json::Error> from_json_text(std::string_view text);
  // Compact, keys in declared order, none as null.
  std::string to_json_text() const;
  // The same as a JSON value, for a request body.
  nlohmann::json to_json() const;

  bool operator==(const ReadyRequest&) const = default;
};

// Who bumps or recalls a ticket.
struct StaffRequest {
  std::optional<std::string> staff_name{};
  std::optional<std::string> staff_uuid{};

  static std::expected<StaffRequest, json::Error> from_json_text(std::string_view text);
  std::string to_json_text() const;
  nlohmann::json to_json() const;

  bool operator==(const StaffRequest&) const = default;
};

// Takes a ticket off the screens; the named till is to print it.
struct PrintInsteadRequest {
  std::optional<std::string> print_device_uuid;

  static std::expected<PrintInsteadRequest, json::Error> from_json_text(std::string_view text);
  std::string to_json_text() const;

  bool operator==(const PrintInsteadRequest&) const = default;
};

// Where a posted ticket's dishes now go: its bill, that bill's place and whether it is closed.
struct TicketSync {
  std::string uuid;
  std::string sale_uuid;
  std::string place;
  bool sale_closed = false;

  bool operator==(const TicketSync&) const = default;
};

struct TicketSyncRequest {
  std::vector<TicketSync> tickets;

  static std::expected<TicketSyncRequest, json::Error> from_json_text(std::string_view text);
  std::string to_json_text() const;
  nlohmann::json to_json() const;

  bool operator==(const TicketSyncRequest&) const = default;
};
