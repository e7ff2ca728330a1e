#include "hub/server.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "hub/hub_thread.hpp"
#include "hub/layer.hpp"
#include "hub_link/sign_request.hpp"
#include "hub_link/tls_store.hpp"
#include "tests/hub/hub_fixture.hpp"
#include "tests/hub/raw_client.hpp"
#include "tests/support/log_capture.hpp"

namespace server_test {

using testing_support::RawClient;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;
using std::chrono::steady_clock;
using tcp = asio::ip::tcp;

class Server : public testing_support::HubCore {
 protected:
  // The in-till hub's thread on 127.0.0.1, a free port, without announcing.
  void start(std::uint16_t port = 0) {
    server::HubServerConfig config;
    config.bind_address = "127.0.0.1";
    config.port = port;
    config.announce = false;
    auto listening = std::make_shared<std::promise<std::uint16_t>>();
    config.on_listening = [listening](std::uint16_t p) { listening->set_value(p); };
    auto spawned = server::spawn_hub_thread(till, config);
    ASSERT_TRUE(spawned.has_value());
    hub.emplace(std::move(*spawned));
    // A thread that ends without listening (a taken port) is not waited for.
    auto bound = listening->get_future();
    bool ready = false;
    for (int i = 0; i < 600 && !ready && !hub->ended(); ++i) ready = bound.wait_for(50ms) == std::future_status::ready;
    if (ready || bound.wait_for(0s) == std::future_status::ready) this->port = bound.get();
  }

  host::HubClient client(const std::string& device = testing_support::TILL_A) {
    const auto pair = hub_link::hub_tls_identity(*till).value().value();
    const auto key = testing_support::branch_secret();
    return host::pinned_hub_client("127.0.0.1:" + std::to_string(port),
                                   server::pem_fingerprint(std::string(pair.certificate_pem)), device, "1.4.2", key)
        .value();
  }

  std::string signed_head(const std::string& method, const std::string& target, std::size_t length,
                          const std::string& timestamp = {}) {
    const auto request = testing_support::signed_request(method, target, {},
                                                         testing_support::Signing{.timestamp = time_util::now_ms()});
    std::string head = method + " " + target + " HTTP/1.1\r\nHost: hub\r\n";
    for (const auto& [name, value] : request.headers)
      head += name + ": " + (name == "x-vorlek-timestamp" && !timestamp.empty() ? timestamp : value) + "\r\n";
    return head + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  }

  std::optional<server::HubThread> hub;
  std::uint16_t port = 0;
};

TEST_F(Server, ServesSignedRequestsThroughTheTillsPinnedClient) {
  start();
  ASSERT_NE(port, 0);
  const auto devices = lan_auth::sign_request(client(), "GET", "/hub/v1/devices", "", 10s);
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  EXPECT_EQ(devices->status, 200);
  EXPECT_EQ(devices->body["devices"][0]["device_uuid"], testing_support::TILL_A);
  EXPECT_EQ(devices->body["devices"][0]["address"], "127.0.0.1");

  const auto posted = lan_auth::sign_request(client(), "POST", "/hub/v1/tickets", ticket_post("t-1").dump(), 10s);
  ASSERT_TRUE(posted.has_value()) << posted.error().message();
  EXPECT_EQ(posted->status, 201);
  EXPECT_TRUE(server::stop_hub_thread(*hub).has_value());
}

TEST_F(Server, SelectsHttp11AndNeverH2) {
  start();
  EXPECT_EQ(RawClient(port, {"h2", "http/1.1"}).protocol(), "http/1.1");
  EXPECT_EQ(RawClient(port, {"h2"}).protocol(), "");
  EXPECT_EQ(RawClient(port, {}).protocol(), "");
}

TEST_F(Server, AnswersHeadWithTheStatusAndLengthOfGetButNoBody) {
  start();
  RawClient connection(port);
  connection.write("HEAD /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n");
  const auto head = connection.read(true);
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_GT(std::stoul(std::string(head[http::field::content_length])), 0u);
  connection.write("GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n");
  const auto get = connection.read();
  EXPECT_EQ(get.result_int(), 200) << "the connection stays open after an answer without a body";
  EXPECT_EQ(std::string(get[http::field::content_type]), "application/json");
}

TEST_F(Server, ClosesTheConnectionAfterARefusalSentBeforeTheBody) {
  start();
  RawClient connection(port);
  connection.write(signed_head("POST", "/hub/v1/etims/sign", 3'000'000, "abc") + std::string(1000, 'x'));
  const auto refused = connection.read();
  EXPECT_EQ(refused.result_int(), 401);
  EXPECT_EQ(refused.body(), R"({"error_code":"bad_timestamp","message":"The timestamp is not a number."})");
  EXPECT_TRUE(connection.closed());

  RawClient too_large(port);
  too_large.write(signed_head("POST", "/hub/v1/etims/sign", server::BODY_LIMIT + 1));
  const auto over = too_large.read();
  EXPECT_EQ(over.result_int(), 413);
  EXPECT_EQ(over.body(), R"({"error_code":"too_large","message":"The request body is too large."})");
  EXPECT_TRUE(too_large.closed());

  RawClient unknown(port);
  unknown.write("GET /hub/v1/devices/ HTTP/1.1\r\nHost: hub\r\nContent-Length: 10\r\n\r\n");
  const auto missing = unknown.read();
  EXPECT_EQ(missing.result_int(), 404);
  EXPECT_EQ(missing.body(), "");
  EXPECT_TRUE(unknown.closed());
}

TEST_F(Server, CutsAWaitingPollWhenTheStopsGraceEnds) {
  start();
  auto waiting = std::async(std::launch::async, [&] {
    return lan_auth::sign_request(client(), "GET", "/hub/v1/tickets/states?wait=20", "", 30s);
  });
  std::this_thread::sleep_for(500ms);
  const auto stopping = steady_clock::now();
  EXPECT_TRUE(server::stop_hub_thread(*hub).has_value());
  const auto answered = waiting.get();
  const auto took = steady_clock::now() - stopping;
  EXPECT_FALSE(answered.has_value()) << "the poll is cut, not answered";
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 10s);
}

TEST_F(Server, ReportsATakenPortAsANetworkError) {
  asio::io_context io;
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t busy = taken.local_endpoint().port();
  start(busy);
  EXPECT_EQ(port, 0) << "never listening";
  for (int i = 0; i < 200 && !hub->ended(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(hub->ended()) << "the thread ends by itself";
  const auto stopped = server::stop_hub_thread(*hub);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), "network: Address already in use");
  EXPECT_TRUE(server::stop_hub_thread(*hub).has_value()) << "the result is given once";
}

// serve on a thread of the test's, with the stop signal as the test leaves it.
std::expected<void, server::ServerError> serve_with(std::shared_ptr<till::Till> till, server::StopReceiver stop,
                                                    std::uint16_t* bound) {
  server::HubServerConfig config;
  config.bind_address = "127.0.0.1";
  config.port = 0;
  config.announce = false;
  config.on_listening = [bound](std::uint16_t p) { *bound = p; };
  return server::hub_thread_main(config, std::move(till), std::move(stop));
}

TEST_F(Server, StillBindsThenStopsWhenTheStopIsTrueAtTheStart) {
  testing_support::LogCapture log;
  auto [sender, receiver] = server::stop_signal();
  sender.publish(true);
  std::uint16_t bound = 0;
  EXPECT_TRUE(serve_with(till, std::move(receiver), &bound).has_value());
  EXPECT_NE(bound, 0);
  const auto fingerprint = server::pem_fingerprint(
      std::string(hub_link::hub_tls_identity(*till).value().value().certificate_pem));
  EXPECT_NE(log.text().find("hub listening bind=127.0.0.1:" + std::to_string(bound) + " fingerprint=" +
                            fingerprint.value_or("?")),
            std::string::npos)
      << log.text();
}

TEST_F(Server, StopsWhenEverySenderOfTheStopIsGone) {
  auto [sender, receiver] = server::stop_signal();
  std::uint16_t bound = 0;
  auto served = std::async(std::launch::async, [&, r = std::move(receiver)]() mutable {
    return serve_with(till, std::move(r), &bound);
  });
  std::this_thread::sleep_for(300ms);
  { auto gone = std::move(sender); }
  ASSERT_EQ(served.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(served.get().has_value());
}

TEST_F(Server, ServesWithoutTheAnnouncementWhenItFails) {
  testing_support::LogCapture log;
  auto [sender, receiver] = server::stop_signal();
  sender.publish(true);
  server::HubServerConfig config;
  config.bind_address = "127.0.0.1";
  config.port = 0;
  config.mdns.group = "not a group";
  EXPECT_TRUE(server::hub_thread_main(config, till, std::move(receiver)).has_value());
  EXPECT_NE(log.text().find("mdns advertising failed; tills must use the hub address by hand "
                            "error=not an IPv4 group address: not a group"),
            std::string::npos)
      << log.text();
}

TEST(BlockingPool, TellsAPanicAndADroppedStepApart) {
  asio::io_context io;
  auto pool = std::make_unique<server::BlockingPool>(1);
  std::vector<std::string> outcomes;
  auto fail = [] -> int { throw std::runtime_error("boom"); };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto thrown = co_await pool->run(std::move(fail));
        outcomes.push_back(thrown ? "ok" : thrown.error().text);
      },
      asio::detached);
  io.run();
  io.restart();
  auto idle = std::make_unique<server::BlockingPool>(0);
  auto never = [] { return 1; };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto dropped = co_await idle->run(std::move(never));
        outcomes.push_back(dropped ? "ok" : dropped.error().text);
      },
      asio::detached);
  io.run_for(50ms);
  idle.reset();
  io.restart();
  io.run();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"task 1 panicked with message boom", "task 1 was cancelled"}));
}

}  // namespace server_test
