#pragma once
// What the setup and settings screens show of the computer, the network and the store hub.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "records/record_json.hpp"

// The table lists the members up to `removable_media`; the reply adds `data_folder` last with the command
// layer's path writer, which refuses a path that is not UTF-8.
struct SystemCheck {
  std::string os_name;
  bool os_supported = false;
  std::string os_detail;
  std::optional<std::uint64_t> free_bytes;  // none when it cannot be read
  bool enough_disk = true;
  bool removable_media = false;
  std::filesystem::path data_folder;

  bool operator==(const SystemCheck&) const = default;
};

struct ConnectionCheck {
  bool internet = false;
  bool server = false;
  std::optional<std::string> server_detail;  // the error code when the back office did not answer
  std::optional<std::string> hub_address;
  std::optional<bool> hub;  // none without a hub address

  bool operator==(const ConnectionCheck&) const = default;
};

struct HubLinkStatus {
  std::optional<std::string> address;
  bool fingerprint_known = false;
  std::optional<bool> reachable;    // none without an address
  std::optional<std::string> source;  // "typed", "found" or "server"; none without an address
  bool runs_here = false;

  bool operator==(const HubLinkStatus&) const = default;
};

template <>
struct json::Table<SystemCheck> {
  using R = SystemCheck;
  static constexpr std::string_view name = "struct SystemCheck";
  static constexpr auto fields = std::tuple{
      json::field("os_name", &R::os_name),
      json::field("os_supported", &R::os_supported),
      json::field("os_detail", &R::os_detail),
      json::field("free_bytes", &R::free_bytes),
      json::field("enough_disk", &R::enough_disk),
      json::field("removable_media", &R::removable_media),
  };
};

template <>
struct json::Table<ConnectionCheck> {
  using R = ConnectionCheck;
  static constexpr std::string_view name = "struct ConnectionCheck";
  static constexpr auto fields = std::tuple{
      json::field("internet", &R::internet),
      json::field("server", &R::server),
      json::field("server_detail", &R::server_detail),
      json::field("hub_address", &R::hub_address),
      json::field("hub", &R::hub),
  };
};

template <>
struct json::Table<HubLinkStatus> {
  using R = HubLinkStatus;
  static constexpr std::string_view name = "struct HubLinkStatus";
  static constexpr auto fields = std::tuple{
      json::field("address", &R::address),
      json::field("fingerprint_known", &R::fingerprint_known),
      json::field("reachable", &R::reachable),
      json::field("source", &R::source),
      json::field("runs_here", &R::runs_here),
  };
};
