#include "printing/mdns_browser.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace mdns {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

std::string lower_text(const dns::Name& name) {
  std::string text = name.text();
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string dotted(const std::array<std::uint8_t, 4>& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

}  // namespace

std::vector<ResolvedService> ServiceTracker::add(const dns::Message& response) {
  for (const auto* section : {&response.answers, &response.additionals}) {
    for (const auto& r : *section) {
      if (r.ttl == 0 || (r.record_class & ~dns::kClassTopBit) != dns::kClassIn) continue;
      if (const auto* ptr = std::get_if<dns::Ptr>(&r.data)) {
        if (!r.name.same_as(service_type_)) continue;
        bool known = false;
        for (const auto& i : instances_) known = known || i.same_as(ptr->target);
        if (!known) instances_.push_back(ptr->target);
      } else if (const auto* srv = std::get_if<dns::Srv>(&r.data)) {
        srv_[lower_text(r.name)] = *srv;
      } else if (const auto* a = std::get_if<dns::A>(&r.data)) {
        auto& list = ipv4_[lower_text(r.name)];
        const std::string text = dotted(a->address);
        if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
      }
    }
  }

  std::vector<ResolvedService> changed;
  for (const auto& instance : instances_) {
    const std::string key = lower_text(instance);
    const auto srv = srv_.find(key);
    if (srv == srv_.end()) continue;
    const auto addresses = ipv4_.find(lower_text(srv->second.target));
    if (addresses == ipv4_.end() || addresses->second.empty()) continue;
    ResolvedService service{instance.text(), srv->second.target.text(), srv->second.port, addresses->second};
    auto [seen, fresh] = reported_.try_emplace(key, service);
    if (!fresh && seen->second == service) continue;
    seen->second = service;
    changed.push_back(std::move(service));
  }
  return changed;
}

std::vector<std::uint8_t> ptr_query(const dns::Name& service_type) {
  dns::Message query;
  query.questions.push_back(dns::Question{service_type, dns::kTypePtr, dns::kClassIn});
  return dns::encode(query);
}

struct Browser::State {
  explicit State(dns::Name service_type) : tracker(std::move(service_type)) {}

  void receive() {
    socket.async_receive_from(asio::buffer(buffer), sender, [this](const boost::system::error_code& error, std::size_t size) {
      if (error) return;  // closed or stopped; run() then returns
      auto message = dns::parse(std::span<const std::uint8_t>(buffer.data(), size));
      if (message && message->is_response()) {
        auto resolved = tracker.add(*message);
        if (!resolved.empty()) {
          std::lock_guard lock(mutex);
          for (auto& s : resolved) events.push_back(std::move(s));
          woken.notify_all();
        }
      }
      receive();
    });
  }

  void end() {
    std::lock_guard lock(mutex);
    ended = true;
    woken.notify_all();
  }

  asio::io_context io;
  udp::socket socket{io};
  udp::endpoint sender;
  std::array<std::uint8_t, 9000> buffer{};
  ServiceTracker tracker;  // used on the receiving thread only
  std::mutex mutex;        // guards events and ended
  std::condition_variable woken;
  std::deque<ResolvedService> events;
  bool ended = false;
  std::thread thread;
};

Browser::Browser(std::unique_ptr<State> state) : state_(std::move(state)) {}

Browser::~Browser() {
  shutdown();
  if (state_->thread.joinable()) state_->thread.join();
}

std::expected<std::unique_ptr<Browser>, std::string> Browser::start(std::string_view service_type,
                                                                    const Destination& destination) {
  auto state = std::make_unique<State>(dns::Name::from_text(service_type));
  boost::system::error_code error;
  const auto address = asio::ip::make_address(destination.address, error);
  if (error) return std::unexpected("not an IP address: " + destination.address);
  const udp protocol = address.is_v6() ? udp::v6() : udp::v4();
  state->socket.open(protocol, error);
  if (!error) state->socket.bind(udp::endpoint(protocol, 0), error);
  if (error) return std::unexpected("the socket cannot be opened: " + error.message());
  // Answers may be several hops away on a routed multicast network; a failure here only narrows that.
  if (address.is_multicast()) state->socket.set_option(asio::ip::multicast::hops(255), error);
  const auto query = ptr_query(dns::Name::from_text(service_type));
  state->socket.send_to(asio::buffer(query), udp::endpoint(address, destination.port), 0, error);
  if (error) return std::unexpected("the question cannot be sent: " + error.message());

  state->receive();
  State* s = state.get();
  try {
    state->thread = std::thread([s] {
      pthread_setname_np(pthread_self(), "vorlek-mdns");
      s->io.run();
      s->end();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("the receiving thread cannot start: ") + e.what());
  }
  return std::unique_ptr<Browser>(new Browser(std::move(state)));
}

std::optional<ResolvedService> Browser::next(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  state_->woken.wait_until(lock, deadline, [&] { return !state_->events.empty() || state_->ended; });
  if (state_->events.empty()) return std::nullopt;
  ResolvedService service = std::move(state_->events.front());
  state_->events.pop_front();
  return service;
}

void Browser::shutdown() { state_->io.stop(); }

}  // namespace mdns
