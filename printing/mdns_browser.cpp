#include "printing/mdns_browser.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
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

template <class List>
void add_once(List& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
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
        add_once(ipv4_[lower_text(r.name)], dotted(a->address));
      } else if (const auto* aaaa = std::get_if<dns::Aaaa>(&r.data)) {
        add_once(ipv6_[lower_text(r.name)], asio::ip::address_v6(aaaa->address).to_string());
      } else if (const auto* txt = std::get_if<dns::Txt>(&r.data)) {
        txt_[lower_text(r.name)] = txt->strings;
      }
    }
  }
  const auto list_of = [](const std::map<std::string, std::vector<std::string>>& lists, const std::string& key) {
    const auto found = lists.find(key);
    return found == lists.end() ? std::vector<std::string>{} : found->second;
  };

  std::vector<ResolvedService> changed;
  for (const auto& instance : instances_) {
    const std::string key = lower_text(instance);
    const auto srv = srv_.find(key);
    if (srv == srv_.end()) continue;
    const std::string host = lower_text(srv->second.target);
    ResolvedService service{instance.text(), srv->second.target.text(), srv->second.port, list_of(ipv4_, host),
                            list_of(ipv6_, host), list_of(txt_, key)};
    if (service.ipv4.empty() && service.ipv6.empty()) continue;
    auto [seen, fresh] = reported_.try_emplace(key, service);
    if (!fresh && seen->second == service) continue;
    seen->second = service;
    changed.push_back(std::move(service));
  }
  return changed;
}

std::vector<dns::Question> ServiceTracker::missing() const {
  std::vector<dns::Question> questions;
  for (const auto& instance : instances_) {
    const std::string key = lower_text(instance);
    const auto srv = srv_.find(key);
    if (srv == srv_.end()) questions.push_back(dns::Question{instance, dns::kTypeSrv, dns::kClassIn});
    if (!txt_.contains(key)) questions.push_back(dns::Question{instance, dns::kTypeTxt, dns::kClassIn});
    if (srv == srv_.end()) continue;
    const std::string host = lower_text(srv->second.target);
    const auto v4 = ipv4_.find(host);
    const auto v6 = ipv6_.find(host);
    if ((v4 == ipv4_.end() || v4->second.empty()) && (v6 == ipv6_.end() || v6->second.empty())) {
      questions.push_back(dns::Question{srv->second.target, dns::kTypeA, dns::kClassIn});
      questions.push_back(dns::Question{srv->second.target, dns::kTypeAaaa, dns::kClassIn});
    }
  }
  return questions;
}

std::vector<std::uint8_t> ptr_query(const dns::Name& service_type) {
  dns::Message query;
  query.questions.push_back(dns::Question{service_type, dns::kTypePtr, dns::kClassIn});
  return dns::encode(query);
}

struct Browser::State {
  State(dns::Name service_type, BrowseOptions options)
      : service_type(service_type), tracker(std::move(service_type)), options(options) {}

  void send(const std::vector<dns::Question>& questions) {
    if (questions.empty()) return;
    dns::Message query;
    query.questions = questions;
    boost::system::error_code ignored;
    socket.send_to(asio::buffer(dns::encode(query)), destination, 0, ignored);
  }

  // The questions for missing records not asked since the last full question.
  void ask_missing() {
    std::vector<dns::Question> fresh;
    for (auto& q : tracker.missing()) {
      if (asked.insert(lower_text(q.name) + "/" + std::to_string(q.type)).second) fresh.push_back(std::move(q));
    }
    send(fresh);
  }

  void repeat_after(std::chrono::milliseconds wait) {
    repeat.expires_after(wait);
    repeat.async_wait([this, wait](const boost::system::error_code& error) {
      if (error) return;
      asked.clear();
      std::vector<dns::Question> questions{dns::Question{service_type, dns::kTypePtr, dns::kClassIn}};
      send(questions);
      ask_missing();
      repeat_after(wait * 2);
    });
  }

  void receive() {
    socket.async_receive_from(asio::buffer(buffer), sender, [this](const boost::system::error_code& error, std::size_t size) {
      if (error) return;  // closed or stopped; run() then returns
      auto message = dns::parse(std::span<const std::uint8_t>(buffer.data(), size));
      if (message && message->is_response()) {
        auto resolved = tracker.add(*message);
        if (options.ask_again) ask_missing();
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

  dns::Name service_type;
  asio::io_context io;
  udp::socket socket{io};
  udp::endpoint destination;
  udp::endpoint sender;
  asio::steady_timer repeat{io};
  std::array<std::uint8_t, 9000> buffer{};
  ServiceTracker tracker;  // this and `asked` on the receiving thread only
  std::set<std::string> asked;  // "<lower-case name>/<type>" of the missing records asked for
  BrowseOptions options;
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
                                                                    const Destination& destination,
                                                                    BrowseOptions options) {
  auto state = std::make_unique<State>(dns::Name::from_text(service_type), options);
  boost::system::error_code error;
  const auto address = asio::ip::make_address(destination.address, error);
  if (error) return std::unexpected("not an IP address: " + destination.address);
  const udp protocol = address.is_v6() ? udp::v6() : udp::v4();
  state->socket.open(protocol, error);
  if (!error) state->socket.bind(udp::endpoint(protocol, 0), error);
  if (error) return std::unexpected("the socket cannot be opened: " + error.message());
  // Answers may be several hops away on a routed multicast network; a failure here only narrows that.
  if (address.is_multicast()) state->socket.set_option(asio::ip::multicast::hops(255), error);
  if (address.is_multicast() && address.is_v4() && destination.interface_address) {
    boost::system::error_code bad;
    const auto interface = asio::ip::make_address_v4(*destination.interface_address, bad);
    if (bad) return std::unexpected("not an IPv4 interface address: " + *destination.interface_address);
    state->socket.set_option(asio::ip::multicast::outbound_interface(interface), error);
    if (error) return std::unexpected("the interface cannot be used: " + error.message());
  }
  error.clear();
  state->destination = udp::endpoint(address, destination.port);
  const auto query = ptr_query(dns::Name::from_text(service_type));
  state->socket.send_to(asio::buffer(query), state->destination, 0, error);
  if (error) return std::unexpected("the question cannot be sent: " + error.message());

  state->receive();
  if (options.ask_again) state->repeat_after(options.first_repeat);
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
