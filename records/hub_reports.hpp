#pragma once
// What the store hub reports about the eTIMS control unit: its readiness, and the state of the control
// unit's process when the hub program keeps one running. Written as JSON values (keys in byte order), the
// variant's name under "state" beside its own members; an absent value as null.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace etims_readiness {
struct NotConfigured {
  static constexpr std::string_view tag = "not_configured";
  bool operator==(const NotConfigured&) const = default;
};
struct Starting {
  static constexpr std::string_view tag = "starting";
  bool operator==(const Starting&) const = default;
};
struct Ready {
  static constexpr std::string_view tag = "ready";
  std::optional<std::int64_t> offline_since;       // ms since 1970; none while online
  std::optional<std::int64_t> offline_hours_left;  // none when not known
  bool operator==(const Ready&) const = default;
};
struct Unavailable {
  static constexpr std::string_view tag = "unavailable";
  std::string reason;
  bool operator==(const Unavailable&) const = default;
};
}  // namespace etims_readiness

struct EtimsReadiness {
  std::variant<etims_readiness::NotConfigured, etims_readiness::Starting, etims_readiness::Ready,
               etims_readiness::Unavailable>
      state;

  nlohmann::json to_value() const;

  bool operator==(const EtimsReadiness&) const = default;
};

namespace process_state {
struct Stopped {
  static constexpr std::string_view tag = "stopped";
  bool operator==(const Stopped&) const = default;
};
struct Starting {
  static constexpr std::string_view tag = "starting";
  std::uint32_t attempt = 0;  // the first start is 1
  bool operator==(const Starting&) const = default;
};
struct Running {
  static constexpr std::string_view tag = "running";
  std::optional<std::uint32_t> pid;
  bool healthy = false;    // the latest health probe
  std::int64_t since_ms = 0;  // when this was reported, ms since 1970
  bool operator==(const Running&) const = default;
};
struct Restarting {
  static constexpr std::string_view tag = "restarting";
  std::uint32_t attempt = 0;  // the attempt that ended
  std::string reason;
  bool operator==(const Restarting&) const = default;
};
struct FailedToStart {
  static constexpr std::string_view tag = "failed_to_start";
  std::string reason;
  bool operator==(const FailedToStart&) const = default;
};
}  // namespace process_state

// The control unit's child process as the hub program's supervisor last reported it.
struct SupervisedProcessState {
  std::variant<process_state::Stopped, process_state::Starting, process_state::Running, process_state::Restarting,
               process_state::FailedToStart>
      state;

  nlohmann::json to_value() const;

  bool operator==(const SupervisedProcessState&) const = default;
};
