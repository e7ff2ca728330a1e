/*
 * Ties each permission to its dotted text by position alone: the enumerator's value is the index
 * into the text table.
 */
#pragma once
// What a staff member may do beyond selling. Written and kept (approvals, audit details) as its dotted
// text.
#include <array>
#include <cstddef>
#include <string_view>

#include "records/record_json.hpp"

enum class Permission {
  StaffActivityView,
  StaffPinsManage,
  PointsVoid,
  VisitsEdit,
  StockManage,
  CustomersEnrol,
  PointsRedeemConfirm,
  PosDevicesManage,
  PosShiftsView,
  PosShiftsViewExpected,
  PosShiftsManage,
  PosCashPayOut,
  PosWeightsTypeIn,
  PosSentLinesVoid,
  PosTablesTransfer,
  PosTabsLeftUnpaid,
  PointsAward,
  ReservationsManage,
};

template <>
struct json::EnumTexts<Permission> {
  static constexpr std::string_view name = "Permission";
  // The order must follow the enumerators: PosCashPayOut has value 11 and reads texts[11],
  // "tenant.pos.cash.pay_out". One text too many fails to compile, but one too few compiles and
  // leaves an empty text at the end.
  static constexpr std::array<std::string_view, 18> texts{
      "tenant.staff.activity.view",   "tenant.staff.pins.manage",
      "tenant.points.void",           "tenant.visits.edit",
      "tenant.stock.manage",          "tenant.customers.enrol",
      "tenant.points.redeem.confirm", "tenant.pos.devices.manage",
      "tenant.pos.shifts.view",       "tenant.pos.shifts.view_expected",
      "tenant.pos.shifts.manage",     "tenant.pos.cash.pay_out",
      "tenant.pos.weights.type_in",   "tenant.pos.sent_lines.void",
      "tenant.pos.tables.transfer",   "tenant.pos.tabs.left_unpaid",
      "tenant.points.award",          "tenant.reservations.manage",
  };
};

// The index is not checked, so `permission` must be one of the declared enumerators.
constexpr std::string_view permission_text(Permission permission) {
  return json::EnumTexts<Permission>::texts[static_cast<std::size_t>(permission)];
}
