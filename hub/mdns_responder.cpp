/*
 * Announces one service instance over multicast DNS and answers queries about it. start() opens
 * the socket, sends the first announcement and queues the repeat and the first receive on the
 * calling thread, then hands State to a thread that runs its io_context. From then on unregister()
 * and shutdown() only post work to that thread, so State needs no lock. Answers and announcements
 * both take their records from instance_records(). To withdraw the service, call unregister()
 * before shutdown(): posted work runs in order, and shutdown() closes the socket without a
 * goodbye.
 */
#include "hub/mdns_responder.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

namespace mdns {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr std::uint16_t TYPE_ANY = 255;
constexpr std::uint16_t FLAGS_ANSWER = 0x8400;  // a response, authoritative
// The second announcement, as RFC 6762 asks, a second after the first.
constexpr std::chrono::seconds REPEAT_AFTER{1};

// Unique records carry the cache-flush bit; the shared PTR does not.
dns::Record unique(dns::Record record) {
  record.record_class = dns::kClassIn | dns::kClassTopBit;
  return record;
}

void add_addresses(std::vector<dns::Record>& out, const dns::Name& host, const std::vector<std::string>& addresses,
                   std::uint32_t ttl) {
  for (const auto& text : addresses) {
    boost::system::error_code error;
    const auto address = asio::ip::make_address(text, error);
    // A text that is no IP address is left out, and the others still get their records.
    if (error) continue;
    if (address.is_v4())
      out.push_back(unique(dns::record(host, ttl, dns::A{address.to_v4().to_bytes()})));
    else
      out.push_back(unique(dns::record(host, ttl, dns::Aaaa{address.to_v6().to_bytes()})));
  }
}

bool asks_about(const dns::Question& question, const dns::Name& name, std::uint16_t type) {
  return question.name.same_as(name) && (question.type == type || question.type == TYPE_ANY);
}

}  // namespace

std::vector<std::string> interface_addresses() {
  std::vector<std::string> v4;
  std::vector<std::string> v6;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Entries without an address come with a null ifa_addr, so this is tested before the family is
    // read.
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
      continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
      v4.push_back(asio::ip::address_v4(bytes).to_string());
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
      const asio::ip::address_v6 address(bytes);
      if (!address.is_loopback()) v6.push_back(address.to_string());
    }
  }
  ::freeifaddrs(list);
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

InstanceRecords instance_records(const ServiceInstance& service, const std::vector<std::string>& addresses,
                                 bool goodbye) {
  // A TTL of 0 is the goodbye of RFC 6762: caches that hold the record let it go.
  const std::uint32_t record_ttl = goodbye ? 0 : RECORD_TTL_S;
  const std::uint32_t address_ttl = goodbye ? 0 : ADDRESS_TTL_S;
  InstanceRecords records{
      dns::record(service.service_type, record_ttl, dns::Ptr{service.instance}),
      unique(dns::record(service.instance, record_ttl, dns::Srv{0, 0, service.port, service.host})),
      unique(dns::record(service.instance, record_ttl, dns::Txt{service.txt})),
      {}};
  add_addresses(records.addresses, service.host, addresses, address_ttl);
  return records;
}

std::optional<dns::Message> answer(const dns::Message& query, const ServiceInstance& service,
                                   const std::vector<std::string>& addresses, bool legacy_unicast) {
  // Other responders' answers arrive on the same group; replying to them would set responders
  // answering one another.
  if (query.is_response()) return std::nullopt;
  const InstanceRecords records = instance_records(service, addresses, false);
  dns::Message reply;
  reply.flags = FLAGS_ANSWER;
  // These keep SRV, TXT and the addresses out of the additionals when the answers already have
  // them. A PTR question yields the PTR as answer and all the rest as additionals; an SRV question
  // yields the SRV as answer, with TXT and addresses as additionals.
  bool srv_given = false;
  bool txt_given = false;
  bool addresses_given = false;
  const auto give_srv = [&](std::vector<dns::Record>& section) {
    if (!srv_given) section.push_back(records.srv);
    srv_given = true;
  };
  const auto give_txt = [&](std::vector<dns::Record>& section) {
    if (!txt_given) section.push_back(records.txt);
    txt_given = true;
  };
  const auto give_addresses = [&](std::vector<dns::Record>& section) {
    if (!addresses_given) section.insert(section.end(), records.addresses.begin(), records.addresses.end());
    addresses_given = true;
  };
  for (const auto& question : query.questions) {
    if (asks_about(question, service.service_type, dns::kTypePtr)) {
      reply.answers.push_back(records.ptr);
    } else if (question.name.same_as(service.instance) &&
               (question.type == dns::kTypeSrv || question.type == dns::kTypeTxt || question.type == TYPE_ANY)) {
      if (question.type != dns::kTypeTxt) give_srv(reply.answers);
      if (question.type != dns::kTypeSrv) give_txt(reply.answers);
    } else if (question.name.same_as(service.host) &&
               (question.type == dns::kTypeA || question.type == dns::kTypeAaaa || question.type == TYPE_ANY)) {
      for (const auto& record : records.addresses)
        if (question.type == TYPE_ANY || record.type == question.type) reply.answers.push_back(record);
      addresses_given = true;
    } else {
      continue;
    }
    // A legacy resolver expects its question and its id back, as in ordinary unicast DNS; a
    // question about other names is not echoed.
    if (legacy_unicast) reply.questions.push_back(question);
  }
  // Additionals alone make no reply, so this comes before they are filled in.
  if (reply.answers.empty()) return std::nullopt;
  // What a browser needs next comes along with the answer.
  give_srv(reply.additionals);
  give_txt(reply.additionals);
  give_addresses(reply.additionals);
  if (legacy_unicast) reply.id = query.id;
  return reply;
}

struct Responder::State {
  State(ServiceInstance service, std::vector<std::string> addresses, udp::endpoint group)
      : service(std::move(service)), addresses(std::move(addresses)), group(std::move(group)) {}

  void receive() {
    socket.async_receive_from(asio::buffer(buffer), sender, [this](const boost::system::error_code& error, std::size_t size) {
      // Closing the socket in shutdown() ends the wait with an error; with no new receive queued,
      // run() runs out of work and the thread ends.
      if (error) return;
      auto query = dns::parse(std::span<const std::uint8_t>(buffer.data(), size));
      if (query && registered) {
        // RFC 6762 takes a query from a port other than mDNS's own as one from a plain DNS
        // resolver, which hears only replies sent straight to it.
        const bool legacy = sender.port() != group.port();
        bool unicast = legacy;
        // In a question this bit asks for a unicast reply; in a record the same bit means cache
        // flush. One question with it turns the whole reply to unicast.
        for (const auto& q : query->questions) unicast = unicast || (q.question_class & dns::kClassTopBit) != 0;
        if (auto reply = answer(*query, service, addresses, legacy)) send(*reply, unicast ? sender : group);
      }
      // Queued again only after the reply is sent, since buffer and sender are shared by all
      // receives.
      receive();
    });
  }

  void send(const dns::Message& message, const udp::endpoint& to) {
    boost::system::error_code ignored;
    socket.send_to(asio::buffer(dns::encode(message)), to, 0, ignored);
  }

  void announce(bool goodbye) {
    const InstanceRecords records = instance_records(service, addresses, goodbye);
    dns::Message message;
    message.flags = FLAGS_ANSWER;
    message.answers = {records.ptr, records.srv, records.txt};
    message.answers.insert(message.answers.end(), records.addresses.begin(), records.addresses.end());
    send(message, group);
  }

  ServiceInstance service;
  std::vector<std::string> addresses;
  udp::endpoint group;
  // Declared before the socket and the timer, which are built on it and must be destroyed before
  // it.
  asio::io_context io;
  udp::socket socket{io};
  asio::steady_timer repeat{io};
  udp::endpoint sender;
  std::array<std::uint8_t, 9000> buffer{};
  bool registered = true;  // on the responder's thread only
  std::thread thread;
};

Responder::Responder(std::unique_ptr<State> state) : state_(std::move(state)) {}

Responder::~Responder() {
  shutdown();
  // The thread uses State until run() returns, so State may go only after the join.
  if (state_->thread.joinable()) state_->thread.join();
}

std::expected<std::unique_ptr<Responder>, std::string> Responder::start(ServiceInstance service,
                                                                        const ResponderOptions& options) {
  boost::system::error_code error;
  const auto group = asio::ip::make_address_v4(options.group, error);
  if (error) return std::unexpected("not an IPv4 group address: " + options.group);
  std::optional<asio::ip::address_v4> interface;
  if (options.interface_address) {
    interface = asio::ip::make_address_v4(*options.interface_address, error);
    if (error) return std::unexpected("not an IPv4 interface address: " + *options.interface_address);
  }
  // The addresses are settled once, here, so the goodbye withdraws the same records that were
  // announced.
  auto state = std::make_unique<State>(std::move(service), options.host_addresses.value_or(interface_addresses()),
                                       udp::endpoint(group, options.port));
  auto& socket = state->socket;
  socket.open(udp::v4(), error);
  // Both reuse options must be set before bind, or a port held by another responder refuses it.
  if (!error) socket.set_option(udp::socket::reuse_address(true), error);
  if (!error) {
    const int on = 1;
    // Beside the system's responder, which holds the port too.
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
      error = boost::system::error_code(errno, boost::system::system_category());
  }
  if (!error) socket.bind(udp::endpoint(asio::ip::address_v4::any(), options.port), error);
  if (error) return std::unexpected("the socket cannot be opened: " + error.message());
  if (group.is_multicast()) {
    socket.set_option(interface ? asio::ip::multicast::join_group(group, *interface)
                                : asio::ip::multicast::join_group(group),
                      error);
    if (!error && interface) socket.set_option(asio::ip::multicast::outbound_interface(*interface), error);
    if (!error) socket.set_option(asio::ip::multicast::enable_loopback(true), error);
    if (!error) socket.set_option(asio::ip::multicast::hops(255), error);
    if (error) return std::unexpected("the group cannot be joined: " + error.message());
  }

  // Handlers keep this raw pointer; moving the unique_ptr into the Responder leaves the State
  // itself where it is.
  State* s = state.get();
  s->announce(false);
  s->repeat.expires_after(REPEAT_AFTER);
  s->repeat.async_wait([s](const boost::system::error_code& stopped) {
    // cancel() cannot stop a wait that has already expired and is queued with success, so
    // registered is checked too; otherwise the repeat could follow the goodbye and bring the
    // service back.
    if (!stopped && s->registered) s->announce(false);
  });
  s->receive();
  try {
    s->thread = std::thread([s] {
      pthread_setname_np(pthread_self(), "vorlek-announce");
      s->io.run();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("the responder's thread cannot start: ") + e.what());
  }
  return std::unique_ptr<Responder>(new Responder(std::move(state)));
}

void Responder::unregister() {
  State* s = state_.get();
  asio::post(s->io, [s] {
    if (!s->registered) return;
    s->registered = false;
    s->repeat.cancel();
    s->announce(true);
  });
}

void Responder::shutdown() {
  State* s = state_.get();
  // The destructor comes through here as well, perhaps a second time; if run() has already
  // returned, the handler is never run and goes with io.
  asio::post(s->io, [s] {
    boost::system::error_code ignored;
    // The timer is cancelled too, or run() would stay until it expires.
    s->repeat.cancel();
    s->socket.close(ignored);
  });
}

}  // namespace mdns
