/*
 * Works out the cents a treat takes off without changing the lines: the result refers to them by
 * index into the caller's span. A percentage is taken line by line, while a free item takes at
 * most one unit's price off a single line. Grants go through treat_from_grant first, and
 * allocate_treat then chooses between the two paths.
 */
#include "pricing/birthday_treat.hpp"

#include <algorithm>
#include <variant>

#include "records/money.hpp"

namespace pricing::engine {

namespace {

// Each part is rounded down on its own, so the total can fall short of the percentage of the sum:
// 10% of three lines of 15 cents gives 1 + 1 + 1 = 3, not 4. Parts that round down to 0 are left
// out.
TreatAllocation spread_percent(std::int64_t percent, std::span<const TreatLine> lines) {
  const std::int64_t p = std::clamp<std::int64_t>(percent, 0, 100);
  TreatAllocation out;
  out.redemption = RedemptionKind::Discount;
  money::Wide total = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TreatLine& line = lines[i];
    if (line.is_service_charge || line.amount_cents <= 0) continue;
    // At most the line's amount, so it fits.
    const auto part = static_cast<std::int64_t>(money::Wide{line.amount_cents} * p / 100);
    if (part < 1) continue;
    out.parts.emplace_back(i, part);
    total += part;
  }
  // Each part fits but their sum need not; the callers' own sums of these lines report that as overflow.
  out.total_cents = money::saturate(total);
  return out;
}

std::optional<std::size_t> free_line(std::string_view item, std::span<const TreatLine> lines,
                                     std::optional<std::size_t> picked) {
  // A picked line wins without its item being compared; an index out of range or on a service
  // charge falls back to the first matching line.
  if (picked && *picked < lines.size() && !lines[*picked].is_service_charge) return picked;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TreatLine& line = lines[i];
    if (!line.is_option && !line.is_service_charge && line.amount_cents > 0 && line.item_uuid == item) return i;
  }
  return std::nullopt;
}

TreatAllocation take_free_item(const std::optional<std::string>& item, std::span<const TreatLine> lines,
                          std::optional<std::size_t> picked) {
  TreatAllocation out;
  if (!item) {
    out.redemption = RedemptionKind::HandedOver;
    return out;
  }
  const auto index = free_line(*item, lines, picked);
  if (!index) {
    out.redemption = RedemptionKind::FreeLine;
    out.needs_line = true;
    return out;
  }
  const TreatLine& line = lines[*index];
  // A line may charge less than one unit: at 500 a unit with 300 left, 300 comes off. With nothing
  // left, the line is still reported as the free one, just without a part.
  const std::int64_t value = std::min(line.unit_price_cents, line.amount_cents);
  if (value >= 1) {
    out.parts.emplace_back(*index, value);
    out.total_cents = value;
  }
  out.free_line_index = index;
  out.redemption = RedemptionKind::FreeUnit;
  return out;
}

}  // namespace

std::optional<BirthdayTreatKind> treat_from_grant(std::string_view kind, std::optional<std::int64_t> percent_off,
                                                  std::optional<std::string> reward_item_uuid) {
  if (kind == BirthdayTreatKind::FreeItem::tag)
    return BirthdayTreatKind{BirthdayTreatKind::FreeItem{std::move(reward_item_uuid)}};
  // A percentage of zero or less is no treat; one above 100 passes here and is clamped in
  // spread_percent.
  if (kind == BirthdayTreatKind::PercentOff::tag && percent_off && *percent_off > 0)
    return BirthdayTreatKind{BirthdayTreatKind::PercentOff{*percent_off}};
  return std::nullopt;
}

TreatAllocation allocate_treat(const BirthdayTreatKind& treat, std::span<const TreatLine> lines,
                               std::optional<std::size_t> picked_line) {
  if (const auto* percent = std::get_if<BirthdayTreatKind::PercentOff>(&treat.kind))
    return spread_percent(percent->percent, lines);
  return take_free_item(std::get<BirthdayTreatKind::FreeItem>(treat.kind).catalogue_item_uuid, lines, picked_line);
}

}  // namespace pricing::engine
