#pragma once
// A store hub's till core on a real store, and its routes run in process: device "hub-dev" of branch
// "branch-1" (tenant "tenant-1") holding the branch secret 00..1f; the branch's tills "till-a" and
// "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", the kitchen screen "screen-1", a revoked till and one of another
// branch; stations "st-grill" (Grill, on screen-1), "st-bar" (Bar, printed and on screen-2), "st-pass"
// (printed only, naming screen-1) and "st-old" (inactive, on screen-1). Requests are signed as the tills
// sign them and answered by server::respond on one thread, the store steps on a pool.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/device_state.hpp"
#include "hub/answer.hpp"
#include "hub/awaitable.hpp"
#include "hub/blocking.hpp"
#include "hub/hub_thread.hpp"
#include "hub/request.hpp"
#include "hub/router.hpp"
#include "hub/server_state.hpp"
#include "hub_link/lan_auth.hpp"
#include "records/kitchen_tickets.hpp"
#include "records/time_util.hpp"
#include "secrets/memory_store.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/till_device.hpp"

namespace testing_support {

inline constexpr std::int64_t HUB_NOW = 1'718'000'000'000;
inline constexpr const char* TILL_A = "till-a";
inline constexpr const char* SPEC_TILL = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
inline constexpr const char* SCREEN = "screen-1";

inline std::vector<std::uint8_t> branch_secret() {
  std::vector<std::uint8_t> key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// A request built as the tills build theirs, with the branch secret unless told otherwise.
struct Signing {
  std::string device = TILL_A;
  std::int64_t timestamp = HUB_NOW;
  std::string nonce{};  // a fresh one when empty
  std::vector<std::uint8_t> key = branch_secret();
};

inline std::string fresh_nonce() {
  static std::atomic<std::uint64_t> next{1};
  const std::string n = std::to_string(next.fetch_add(1));
  return std::string(32 - n.size(), '0') + n;
}

inline server::Request signed_request(std::string method, std::string target, std::string body = {},
                                      Signing signing = {}) {
  server::Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.body = std::move(body);
  request.peer_address = "10.0.0.21";
  if (signing.nonce.empty()) signing.nonce = fresh_nonce();
  const lan_auth::SignedRequest signed_parts{request.method, request.path(), request.query(), request.body,
                                             signing.device, signing.nonce,  {},              signing.timestamp};
  request.headers = {{"x-vorlek-device", signing.device},
                     {"x-vorlek-timestamp", std::to_string(signing.timestamp)},
                     {"x-vorlek-nonce", signing.nonce},
                     {"x-vorlek-signature", lan_auth::signature(signed_parts, signing.key)},
                     {"x-vorlek-app-version", "1.4.2"},
                     {"content-type", "application/json"}};
  return request;
}

// The request's head over HTTP/1.1, declaring a body of `length` bytes; the timestamp as given instead when
// there is one.
inline std::string http1_head(const server::Request& request, std::size_t length, const std::string& timestamp = {}) {
  std::string head = request.method + " " + request.target + " HTTP/1.1\r\nHost: hub\r\n";
  for (const auto& [name, value] : request.headers)
    head += name + ": " + (name == "x-vorlek-timestamp" && !timestamp.empty() ? timestamp : value) + "\r\n";
  return head + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// The head of a request signed now, sent over HTTP/1.1 with a body of `length` bytes to follow; the
// timestamp as given instead when there is one.
inline std::string signed_head(const std::string& method, const std::string& target, std::size_t length,
                               const std::string& timestamp = {}) {
  return http1_head(signed_request(method, target, {}, Signing{.timestamp = time_util::now_ms()}), length, timestamp);
}

// A whole request signed now for its body, as a till sends it over HTTP/1.1.
inline std::string signed_message(const std::string& method, const std::string& target, const std::string& body) {
  return http1_head(signed_request(method, target, body, Signing{.timestamp = time_util::now_ms()}), body.size()) +
         body;
}

inline server::Request plain_request(std::string method, std::string target) {
  server::Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  return request;
}

// The body is there already; whether the layer asked for it is kept.
class HeldExchange final : public server::Exchange {
 public:
  explicit HeldExchange(server::Request r, boost::asio::io_context& io) {
    request = std::move(r);
    waiter.timer = std::make_shared<boost::asio::steady_timer>(io);
  }
  boost::asio::awaitable<bool> read_body(std::size_t limit) override {
    asked = true;
    read = request.body.size() <= limit;
    if (!read) request.body.clear();
    co_return read;
  }
  bool body_read() const override { return read || request.body.empty(); }

  bool asked = false;
  bool read = false;
};

struct Answered {
  unsigned status = 0;
  std::string body;
  std::string content_type;
  std::string allow;
  bool body_asked = false;

  nlohmann::json json() const { return nlohmann::json::parse(body); }
  std::string code() const { return json().value("error_code", ""); }
  std::string message() const { return json().value("message", ""); }
};

class HubCore : public ::testing::Test {
 public:
  HubCore() : till(test_till(folder.path())) {
    std::filesystem::create_directories(folder.path() / "hub");
    device = open_test_device(folder.path() / "hub");
    till->install_device(device).value();
    DeviceState hub = till_device("Store hub");
    hub.device_uuid = "hub-dev";
    hub.role = "hub";
    exec_write([&](db::Connection& conn) { return repo::device_state::insert(conn, hub); });
    secrets::DeviceSecrets record;
    record.database_key[0] = 1;
    const auto key = branch_secret();
    record.lan_secret = secure::Bytes(key.begin(), key.end());
    EXPECT_TRUE(device->secrets->save(record).has_value());
    add_device(TILL_A, "Front till", "T01", "till", "branch-1", false);
    add_device(SPEC_TILL, "Bar till", "T02", "till", "branch-1", false);
    add_device(SCREEN, "Kitchen screen", "K01", "till", "branch-1", false);
    add_device("till-revoked", "Old till", "T09", "till", "branch-1", true);
    add_device("till-elsewhere", "Other branch", "T77", "till", "branch-2", false);
    add_station("st-grill", "Grill", "screen", SCREEN, true);
    add_station("st-bar", "Bar", "both", "screen-2", true);
    add_station("st-pass", "Pass", "print", SCREEN, true);
    add_station("st-old", "Old grill", "screen", SCREEN, false);
    state = std::make_shared<server::HubServerState>(till, std::make_shared<server::UnconfiguredEtimsLink>(), nullptr,
                                                     "2.0.1", pool, [this] { return now.load(); });
  }

  template <class F>
  void exec_write(F change) {
    testing_support::write_device_store(*device, change);
  }

  void exec(const std::string& sql) {
    exec_write([&](db::Connection& conn) { return conn.execute(sql); });
  }

  void add_device(const std::string& uuid, const std::string& name, const std::string& code, const std::string& kind,
                  const std::string& branch, bool revoked) {
    exec_write([&](db::Connection& conn) {
      return conn.execute(
          "INSERT OR REPLACE INTO branch_devices (uuid, name, code, kind, branch_uuid, is_revoked, payload, "
          "updated_seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '{}', 1)",
          uuid, name, code, kind, branch, revoked);
    });
  }

  void add_station(const std::string& uuid, const std::string& name, const std::string& output,
                   const std::string& screen, bool active) {
    exec_write([&](db::Connection& conn) {
      return conn.execute(
          "INSERT INTO kitchen_stations (uuid, name, printer_connection, paper_width_mm, copies, is_active, "
          "sort_order, updated_seq, ticket_output, screen_device_uuid) VALUES (?1, ?2, 'network', 80, 1, ?3, 0, 1, "
          "?4, ?5)",
          uuid, name, active, output, screen);
    });
  }

  // A ticket of bill "sale-1" for the grill with one dish, as till A posts it.
  static nlohmann::json ticket_post(const std::string& uuid, const std::string& station = "st-grill",
                                    bool needs_screen = false) {
    return nlohmann::json{{"uuid", uuid},
                          {"sale_uuid", "sale-1"},
                          {"station_uuid", station},
                          {"station_name", station == "st-grill" ? "Grill" : "Bar"},
                          {"kind", "order"},
                          {"ticket_number", 7},
                          {"place", "T1"},
                          {"waiter_name", "Achieng Otieno"},
                          {"sent_at", HUB_NOW - 1000},
                          {"needs_screen", needs_screen},
                          {"lines", {{{"line_uuid", "line-1"}, {"name", "Burger"}, {"quantity", "1"}}}}};
  }

  boost::asio::awaitable<Answered> answer_of(server::Request request) {
    HeldExchange exchange(std::move(request), io);
    server::Answer answer = co_await server::respond(*state, exchange);
    co_return Answered{answer.status, std::move(answer.body), std::move(answer.content_type), std::move(answer.allow),
                       exchange.asked};
  }

  // Runs the request to its answer.
  Answered send(server::Request request) {
    auto out = start(std::move(request));
    run();
    EXPECT_TRUE(out->has_value());
    return out->value_or(Answered{});
  }

  // Starts the request; its answer is there once run() has returned.
  std::shared_ptr<std::optional<Answered>> start(server::Request request,
                                                 std::chrono::milliseconds after = std::chrono::milliseconds(0)) {
    auto out = std::make_shared<std::optional<Answered>>();
    boost::asio::co_spawn(
        io,
        [this, request = std::move(request), after]() mutable -> boost::asio::awaitable<Answered> {
          if (after.count() > 0) {
            boost::asio::steady_timer pause(io, after);
            co_await pause.async_wait(boost::asio::use_awaitable);
          }
          co_return co_await answer_of(std::move(request));
        },
        [out](std::exception_ptr failure, Answered answered) {
          if (failure) std::rethrow_exception(failure);
          *out = std::move(answered);
        });
    return out;
  }

  void run() {
    io.restart();
    io.run();
  }

  // The in-till hub's thread on 127.0.0.1, unannounced, with the rest of `config` (port 0: a free one). Waits
  // until it listens and answers its port; 0 when the server ended without listening (a taken port).
  std::uint16_t start_hub_thread(server::HubServerConfig config, std::optional<server::HubThread>& hub) {
    config.bind_address = "127.0.0.1";
    config.announce = false;
    auto listening = std::make_shared<std::promise<std::uint16_t>>();
    config.on_listening = [listening](std::uint16_t p) { listening->set_value(p); };
    auto spawned = server::spawn_hub_thread(till, std::move(config));
    EXPECT_TRUE(spawned.has_value()) << spawned.error().message();
    if (!spawned) return 0;
    hub.emplace(std::move(*spawned));
    auto bound = listening->get_future();
    for (int i = 0; i < 600 && !hub->ended(); ++i)
      if (bound.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) return bound.get();
    return bound.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? bound.get() : 0;
  }

  HubTicket post(const std::string& uuid, const std::string& station = "st-grill") {
    const auto answered = send(signed_request("POST", "/hub/v1/tickets", ticket_post(uuid, station).dump()));
    EXPECT_EQ(answered.status, 201u) << answered.body;
    return HubTicket::from_json(answered.json()["ticket"]).value_or(HubTicket{});
  }

  // Posts tickets of many long lines, and gives their list's target and the size of its answer: about 1 MB, more
  // than the small buffers of a connection whose peer takes none of it hold.
  std::pair<std::string, std::size_t> large_list() {
    for (int t = 0; t < 5; ++t) {
      auto ticket = ticket_post("t-" + std::to_string(t));
      ticket["lines"] = nlohmann::json::array();
      for (int l = 0; l < 200; ++l)
        ticket["lines"].push_back({{"line_uuid", "l-" + std::to_string(t) + "-" + std::to_string(l)},
                                   {"name", std::string(120, 'n')},
                                   {"quantity", "1"},
                                   {"modifiers_text", std::string(500, 'm')},
                                   {"note", std::string(255, 'o')}});
      EXPECT_EQ(send(signed_request("POST", "/hub/v1/tickets", ticket.dump())).status, 201u);
    }
    std::string list = "/hub/v1/tickets/states?since=0&wait=0";
    const std::size_t size = send(signed_request("GET", list)).body.size();
    return {std::move(list), size};
  }

  TempDir folder;
  std::shared_ptr<till::Till> till;
  std::shared_ptr<till::OpenTill> device;
  std::atomic<std::int64_t> now{HUB_NOW};
  boost::asio::io_context io;
  server::BlockingPool pool{2};
  std::shared_ptr<server::HubServerState> state;
};

}  // namespace testing_support
