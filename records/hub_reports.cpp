/*
 * Lists the JSON fields of the report states that carry data, then writes each report by handing
 * its variant to json::tagged_value, with "state" as the key for the variant's tag. The states
 * without members have no table here. The tables stand before the to_value methods because a
 * template specialization must be declared before its first use.
 */
#include "records/hub_reports.hpp"

#include "records/record_json.hpp"
#include "records/tagged_json.hpp"

template <>
struct json::Table<etims_readiness::Ready> {
  static constexpr std::string_view name = "struct variant EtimsReadiness::Ready";
  static constexpr auto fields = std::tuple{
      json::field("offline_since", &etims_readiness::Ready::offline_since),
      json::field("offline_hours_left", &etims_readiness::Ready::offline_hours_left),
  };
};

template <>
struct json::Table<etims_readiness::Unavailable> {
  static constexpr std::string_view name = "struct variant EtimsReadiness::Unavailable";
  static constexpr auto fields = std::tuple{
      json::field("reason", &etims_readiness::Unavailable::reason),
  };
};

// Only this Starting has a field to list; the one in etims_readiness shares the tag "starting" but
// is empty.
template <>
struct json::Table<process_state::Starting> {
  static constexpr std::string_view name = "struct variant SupervisedProcessState::Starting";
  static constexpr auto fields = std::tuple{
      json::field("attempt", &process_state::Starting::attempt),
  };
};

template <>
struct json::Table<process_state::Running> {
  static constexpr std::string_view name = "struct variant SupervisedProcessState::Running";
  static constexpr auto fields = std::tuple{
      json::field("pid", &process_state::Running::pid),
      json::field("healthy", &process_state::Running::healthy),
      json::field("since_ms", &process_state::Running::since_ms),
  };
};

template <>
struct json::Table<process_state::Restarting> {
  static constexpr std::string_view name = "struct variant SupervisedProcessState::Restarting";
  static constexpr auto fields = std::tuple{
      json::field("attempt", &process_state::Restarting::attempt),
      json::field("reason", &process_state::Restarting::reason),
  };
};

template <>
struct json::Table<process_state::FailedToStart> {
  static constexpr std::string_view name = "struct variant SupervisedProcessState::FailedToStart";
  static constexpr auto fields = std::tuple{
      json::field("reason", &process_state::FailedToStart::reason),
  };
};

nlohmann::json EtimsReadiness::to_value() const { return json::tagged_value("state", state); }

// The tag shares one object with the fields, so no state may have a field named "state". A healthy
// process with pid 12, reported at 5, gives
// {"healthy":true,"pid":12,"since_ms":5,"state":"running"}.
nlohmann::json SupervisedProcessState::to_value() const { return json::tagged_value("state", state); }
