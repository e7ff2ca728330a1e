// The branch the hub benchmarks serve: the hub's till core on a store of its own, with its tills, kitchen
// screens and a poster, and requests signed as the tills sign them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_store.hpp"
#include "core/till_gate.hpp"
#include "db/device_state.hpp"
#include "hub_link/lan_auth.hpp"
#include "records/time_util.hpp"
#include "secrets/memory_store.hpp"

namespace hub_branch {

using bench_store::must;

inline constexpr int kScreens = 10;
inline constexpr int kTills = 40;

inline std::vector<std::uint8_t> branch_secret() {
  std::vector<std::uint8_t> key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xa0 + i);
  return key;
}

// Unique within the run, which is all the replay guard asks.
inline std::string fresh_nonce() {
  static std::atomic<std::uint64_t> next{1};
  const std::string n = std::to_string(next.fetch_add(1));
  return std::string(32 - n.size(), '0') + n;
}

inline std::string till_uuid(int i) { return "0192f0a0-0000-7000-8000-0000000a" + std::to_string(1000 + i); }
inline std::string screen_uuid(int i) { return "0192f0a0-0000-7000-8000-0000000b" + std::to_string(1000 + i); }
inline std::string station_uuid(int i) { return "st-" + std::to_string(i); }
inline const std::string kPoster = "0192f0a0-0000-7000-8000-0000000c1000";

// The hub's till core: its device, the branch's tills, screens and poster, and one station per screen; its store in
// `folder`, in the data folder given, else in the same one.
inline std::shared_ptr<till::Till> hub_core(const std::filesystem::path& folder,
                                            const std::filesystem::path& data_dir = {}) {
  auto database = bench_store::open_store(folder, [](db::Connection& conn) {
    DeviceState hub = bench_store::device();
    hub.device_uuid = "0192f0a0-0000-7000-8000-0000000d1000";
    hub.role = "hub";
    must(repo::device_state::insert(conn, hub));
    const auto device = [&](const std::string& uuid) {
      must(conn.run("INSERT INTO branch_devices (uuid, name, code, kind, branch_uuid, is_revoked, payload, updated_seq) "
                    "VALUES (?1, 'Till', 'T', 'till', 'branch-1', 0, '{}', 1)",
                    uuid));
    };
    device(kPoster);
    for (int i = 0; i < kTills; ++i) device(till_uuid(i));
    for (int i = 0; i < kScreens; ++i) {
      device(screen_uuid(i));
      must(conn.run("INSERT INTO kitchen_stations (uuid, name, printer_connection, paper_width_mm, copies, is_active, "
                    "sort_order, updated_seq, ticket_output, screen_device_uuid) "
                    "VALUES (?1, ?2, 'network', 80, 1, 1, 0, 1, 'screen', ?3)",
                    station_uuid(i), "Station " + std::to_string(i), screen_uuid(i)));
    }
  });
  auto secrets = std::make_unique<secrets::MemoryStore>();
  secrets::DeviceSecrets record;
  record.database_key = bench_store::kKey;
  const auto key = branch_secret();
  record.lan_secret = secure::Bytes(key.begin(), key.end());
  if (!secrets->save(record)) throw std::runtime_error("secrets");
  auto opened = std::make_shared<till::OpenTill>(folder, std::move(database), "hub", std::nullopt, std::move(secrets),
                                                 nullptr, false);
  till::HostConfig config;
  config.data_dir = data_dir.empty() ? folder : data_dir;
  config.start_workers = false;
  config.file_logging = false;
  auto core = std::make_shared<till::Till>(std::move(config));
  if (!core->install_device(opened)) throw std::runtime_error("install");
  return core;
}

// The signing fields of a request as the tills send them, for an HTTP/2 header block.
inline std::vector<std::pair<std::string, std::string>> signed_fields(const std::string& method,
                                                                      const std::string& target,
                                                                      const std::string& device,
                                                                      const std::string& body) {
  // The signed parts are views: what they view lives as long as they do.
  const auto mark = target.find('?');
  const std::string path = target.substr(0, mark);
  const std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);
  const std::string nonce = fresh_nonce();
  const std::int64_t now = time_util::now_ms();
  const lan_auth::SignedRequest parts{method, path, query, body, device, nonce, {}, now};
  return {{"x-vorlek-device", device},
          {"x-vorlek-timestamp", std::to_string(now)},
          {"x-vorlek-nonce", nonce},
          {"x-vorlek-signature", lan_auth::signature(parts, branch_secret())},
          {"content-type", "application/json"},
          {"content-length", std::to_string(body.size())}};
}

// A signed HTTP/1.1 request, head and body.
inline std::string signed_head(const std::string& method, const std::string& target, const std::string& device,
                               const std::string& body) {
  std::string head = method + " " + target + " HTTP/1.1\r\nHost: hub\r\n";
  for (const auto& [name, value] : signed_fields(method, target, device, body)) head += name + ": " + value + "\r\n";
  return head + "\r\n" + body;
}

}  // namespace hub_branch
