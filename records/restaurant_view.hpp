#pragma once
// The restaurant floor as the waiter's screens show it: the switches, the floor plans with each table's
// bill and expected reservation, the open bills without a table, kitchen tickets that did not get through,
// sold-out marks and orphaned lines; and the delivery riders and a dish's options. Written only, compact,
// every key in field order and an absent value as null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/tab_views.hpp"

// The reservation expected at a table today.
struct TableReservation {
  std::string reservation_uuid;
  std::string local_time;
  std::string guest_name;
  std::int64_t party_size = 0;
  std::string status;
  std::string status_words;
  std::optional<std::string> package_name;

  bool operator==(const TableReservation&) const = default;
};

struct TableView {
  std::string uuid;
  std::string name;
  std::int64_t seats = 0;
  std::string shape;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<TabSummary> tab;  // the table's oldest open bill
  std::int64_t more_bills = 0;    // its other open bills
  std::optional<TableReservation> reservation;

  bool operator==(const TableView&) const = default;
};

struct FloorPlanView {
  std::string uuid;
  std::string name;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<TableView> tables;

  bool operator==(const FloorPlanView&) const = default;
};

struct ServiceChargeView {
  std::optional<std::int64_t> basis_points;
  std::string label;
  bool on_takeaway = false;

  bool operator==(const ServiceChargeView&) const = default;
};

struct RestaurantView {
  bool enabled = false;
  bool kitchen_tickets = false;
  ServiceChargeView service_charge;
  std::vector<std::string> void_reasons;
  std::vector<FloorPlanView> floor_plans;
  std::vector<TabSummary> other_tabs;
  std::vector<TabTicket> tickets_not_printed;
  std::vector<TabTicket> tickets_not_on_screen;
  std::vector<SoldOutMark> sold_out;
  bool quick_sign_in = false;
  bool shared_bills = false;
  std::vector<OrphanedLines> orphaned;

  std::string serialize() const;

  bool operator==(const RestaurantView&) const = default;
};

struct Rider {
  std::string staff_uuid;
  std::string name;

  static std::string serialize(const std::vector<Rider>& riders);

  bool operator==(const Rider&) const = default;
};

struct DishOption {
  std::string uuid;
  std::string name;
  std::int64_t price_cents = 0;
  bool sold_out = false;

  bool operator==(const DishOption&) const = default;
};

struct DishOptionGroup {
  std::string uuid;
  std::string name;
  std::int64_t min_select = 0;
  std::optional<std::int64_t> max_select;  // none: no upper limit
  std::vector<DishOption> modifiers;

  bool operator==(const DishOptionGroup&) const = default;
};

struct DishOptions {
  std::string item_uuid;
  std::string name;
  std::int64_t price_cents = 0;
  bool sold_out = false;
  bool age_restricted = false;
  std::vector<DishOptionGroup> groups;

  std::string serialize() const;

  bool operator==(const DishOptions&) const = default;
};
