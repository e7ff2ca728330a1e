// The demo back office as scripts/run --demo starts it: at the address the demo's till starts its setup
// with, or failing clearly when it cannot serve there; with the shop or the restaurant.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/mpesa_payments.hpp"
#include "records/json_reader.hpp"
#include "records/time_util.hpp"
#include "sync/mpesa_calls.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace demo_back_office_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A socket listening on a free port of 127.0.0.1 until destroyed.
class HeldPort {
 public:
  HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

std::uint16_t free_port() { return HeldPort().port(); }

std::string address_at(std::uint16_t port) { return "https://127.0.0.1:" + std::to_string(port) + "/api/v1"; }

std::string text_of(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program with its output streams in files of the folder; killed at the end unless it ended.
class Office {
 public:
  Office(const fs::path& folder, std::vector<std::string> options) : folder_(folder) {
    std::vector<std::string> words{VORLEK_DEMO_BACK_OFFICE};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back((folder / "office").string());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (folder / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (folder / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Office() {
    if (pid_ <= 0 || code_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Office(const Office&) = delete;
  Office& operator=(const Office&) = delete;

  // The address it wrote once it serves; none when it ended first or took longer than 20 s.
  std::optional<std::string> address() {
    const fs::path file = folder_ / "office" / "address";
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      const std::string text = text_of(file);
      if (text.ends_with("\n")) return text.substr(0, text.size() - 1);
      if (ended(0ms)) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // Its exit code once it ended within the time.
  std::optional<int> ended(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!code_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(10ms);
    }
    return code_;
  }

  std::string err() const { return text_of(folder_ / "err"); }
  fs::path ca_file() const { return folder_ / "office" / "ca.pem"; }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
  std::optional<int> code_;
};

size_t keep(char* data, size_t size, size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

// The JSON an office route answers, trusting the office's own authority; null when the request failed.
json fetch(const Office& office, const std::string& url, const char* post_body = nullptr,
           const std::string& token = {}) {
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, office.ca_file().c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  const std::string bearer = "Authorization: Bearer " + token;
  if (!token.empty()) headers = curl_slist_append(headers, bearer.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (post_body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK || status != 200) return nullptr;
  return json::parse(body, nullptr, false);
}

// Every record of one entity of the branch download.
json records(const Office& office, const std::string& address, const std::string& entity) {
  const json page = fetch(office, address + "/pos/bootstrap/" + entity + "?limit=500");
  return page.is_object() ? page.value("records", json::array()) : json::array();
}

TEST(DemoBackOffice, ServesAtTheAddressTheTillStartsItsSetupWith) {
  testing_support::TempDir dir;
  const std::string given = address_at(free_port());
  Office office(dir.path(), {"--address", given});
  ASSERT_EQ(office.address(), given) << office.err();
  // The setup's first request, for an approval code.
  const json started = fetch(office, given + "/pos/enrolments", "{}");
  ASSERT_TRUE(started.is_object()) << "no answer at " << given;
  EXPECT_EQ(started.value("user_code", ""), "DEMO-0001");
}

TEST(DemoBackOffice, RefusesAnAddressItCannotServe) {
  for (const std::string address :
       {"https://api.vorlek.co.ke/api/v1", "http://127.0.0.1:28443/api/v1", "https://127.0.0.1/api/v1",
        "https://127.0.0.1:0/api/v1", "https://127.0.0.1:65536/api/v1", "https://127.0.0.1:28443/api/v2",
        "https://127.0.0.1:28443x/api/v1", ""}) {
    SCOPED_TRACE(address);
    testing_support::TempDir dir;
    Office office(dir.path(), {"--address", address});
    EXPECT_EQ(office.ended(20s), 2);
    EXPECT_NE(office.err().find("usage:"), std::string::npos) << office.err();
  }
}

TEST(DemoBackOffice, SaysWhoHoldsItsPortWhenTaken) {
  testing_support::TempDir dir;
  const HeldPort held;
  Office office(dir.path(), {"--address", address_at(held.port())});
  EXPECT_EQ(office.ended(20s), 1);
  EXPECT_NE(office.err().find("cannot listen on 127.0.0.1:" + std::to_string(held.port())), std::string::npos)
      << office.err();
  EXPECT_NE(office.err().find("holds that port"), std::string::npos) << office.err();
}

// The restaurant has tables, a waiter and kitchen stations; the manager may open the settings in both.
TEST(DemoBackOffice, OffersTheShopOrTheRestaurant) {
  struct Case {
    std::vector<std::string> options;
    bool tables;
    std::size_t dining_tables;
    std::vector<std::string> staff;
    std::vector<std::string> stations;
  };
  const Case cases[] = {
      {{}, false, 0, {"Achieng", "Wanjiru"}, {}},
      {{"--restaurant"}, true, 12, {"Achieng", "Wanjiru", "Otieno"}, {"Grill", "Bar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "the shop" : c.options.front());
    testing_support::TempDir dir;
    std::vector<std::string> options = c.options;
    options.insert(options.begin(), {"--address", address_at(free_port())});
    Office office(dir.path(), options);
    const auto address = office.address();
    ASSERT_TRUE(address) << office.err();

    const json settings = records(office, *address, "tenant_settings");
    ASSERT_EQ(settings.size(), 1u);
    const json capabilities = settings[0].value("capabilities", json::array());
    EXPECT_EQ(std::ranges::find(capabilities, json("tables")) != capabilities.end(), c.tables) << capabilities;
    EXPECT_EQ(records(office, *address, "dining_table").size(), c.dining_tables);

    std::vector<std::string> names;
    for (const auto& member : records(office, *address, "staff")) {
      names.push_back(member.value("name", ""));
      if (member.value("role", "") != "manager") continue;
      const json rights = member.value("permissions", json::array());
      EXPECT_NE(std::ranges::find(rights, json("tenant.pos.devices.manage")), rights.end()) << member.dump();
    }
    EXPECT_EQ(names, c.staff);

    // Every station shows on a till of the branch that does not run the store hub, and every dish names one.
    std::vector<std::string> stations;
    const json devices = records(office, *address, "device");
    for (const auto& station : records(office, *address, "kitchen_station")) {
      stations.push_back(station.value("name", ""));
      EXPECT_EQ(station.value("ticket_output", ""), "screen");
      const auto screen = std::ranges::find_if(
          devices, [&](const json& d) { return d.value("uuid", "") == station.value("screen_device_uuid", "-"); });
      ASSERT_NE(screen, devices.end()) << station.dump();
      EXPECT_FALSE(screen->value("runs_store_hub", true));
    }
    EXPECT_EQ(stations, c.stations);
    if (!c.stations.empty()) {
      for (const auto& item : records(office, *address, "catalogue_item"))
        EXPECT_NE(std::ranges::find(stations, item.value("kitchen_station_name", "")), stations.end()) << item.dump();
    }
    if (c.tables) {
      // Asked by a restaurant's till at every sync; an error would show the till offline.
      EXPECT_EQ(fetch(office, *address + "/pos/tabs/open"), json({{"data", json::array()}}));
    }
  }
}

// What a newcomer looks for in the shop and in the restaurant: discounts, with a manager to approve those past
// the cashier's cap; the bookings for the restaurant's manager; and M-Pesa payments the till lists to pick
// from, each paying for one item of the menu.
TEST(DemoBackOffice, LetsANewcomerTryDiscountsBookingsAndMpesaPayments) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> manager_rights;
  };
  const Case cases[] = {
      {{}, {"tenant.staff.activity.view"}},
      {{"--restaurant"}, {"tenant.staff.activity.view", "tenant.reservations.manage"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "the shop" : c.options.front());
    testing_support::TempDir dir;
    std::vector<std::string> options = c.options;
    options.insert(options.begin(), {"--address", address_at(free_port())});
    Office office(dir.path(), options);
    const auto address = office.address();
    ASSERT_TRUE(address) << office.err();

    const json settings = records(office, *address, "tenant_settings");
    ASSERT_EQ(settings.size(), 1u);
    const json capabilities = settings[0].value("capabilities", json::array());
    EXPECT_NE(std::ranges::find(capabilities, json("discounts")), capabilities.end()) << capabilities;
    EXPECT_GT(settings[0].value("sale_settings", json::object()).value("max_staff_discount_percent", 0), 0);

    const json staff = records(office, *address, "staff");
    const auto manager = std::ranges::find_if(staff, [](const json& m) { return m.value("role", "") == "manager"; });
    ASSERT_NE(manager, staff.end());
    const json rights = manager->value("permissions", json::array());
    for (const auto& right : c.manager_rights)
      EXPECT_NE(std::ranges::find(rights, json(right)), rights.end()) << right;

    // Read and sifted as the till does: each is the branch's, not taken and in its claim window of 15 minutes.
    const std::string branch = fetch(office, *address + "/pos/device").value("device", json::object()).value("branch_uuid", "");
    const std::string listed = fetch(office, *address + "/pos/mpesa/payments").dump();
    ::json::Reader reader(listed);
    std::vector<api::MpesaC2bPayment> payments;
    ASSERT_TRUE(api::read_mpesa_payment_list(reader, payments).has_value()) << listed;
    EXPECT_GE(payments.size(), 2u);
    std::vector<std::int64_t> prices;
    for (const auto& item : records(office, *address, "catalogue_item")) prices.push_back(item.value("price_cents", 0));
    for (const auto& payment : payments) {
      SCOPED_TRACE(payment.trans_id);
      EXPECT_TRUE(screen_ops::payment_is_claimable(payment, branch, time_util::now_ms() - 15 * 60'000));
      EXPECT_NE(std::ranges::find(prices, payment.amount_cents), prices.end()) << payment.amount_cents;
    }
  }
}

// The restaurant's two tills as they enrol in turn: the first runs the store hub, and the hub address and
// certificate its heartbeat reports reach the kitchen till's changes, which pins the hub by them.
TEST(DemoBackOffice, RestaurantHandsOutTheHubTillThenTheKitchenTill) {
  testing_support::TempDir dir;
  Office office(dir.path(), {"--address", address_at(free_port()), "--restaurant"});
  const auto address = office.address();
  ASSERT_TRUE(address) << office.err();

  struct Enrolled {
    std::string token;
    json device;
  };
  std::vector<Enrolled> tills;
  for (int i = 0; i < 2; ++i) {
    const json start = fetch(office, *address + "/pos/enrolments", "{}");
    ASSERT_TRUE(start.is_object());
    const std::string poll = json{{"device_code", start.value("device_code", "")}}.dump();
    const json approved = fetch(office, *address + "/pos/enrolments/token", poll.c_str());
    ASSERT_TRUE(approved.is_object());
    tills.push_back({approved.value("access_token", ""), approved.value("device", json::object())});
  }
  const Enrolled& front = tills[0];
  const Enrolled& kitchen = tills[1];
  EXPECT_NE(front.token, kitchen.token);
  EXPECT_TRUE(front.device.value("runs_store_hub", false));
  EXPECT_FALSE(kitchen.device.value("runs_store_hub", true));
  EXPECT_EQ(front.device.value("branch_lan_secret", ""), kitchen.device.value("branch_lan_secret", "-"));
  const std::string front_uuid = front.device.value("uuid", "");

  const auto changes = [&](std::int64_t since) {
    return fetch(office, *address + "/pos/changes?since=" + std::to_string(since), nullptr, kitchen.token);
  };
  EXPECT_EQ(changes(1).value("changes", json::array()), json::array());

  const std::string report = R"({"tls_fingerprint":"ab12","hub_address":"127.0.0.1:8443"})";
  const json beat = fetch(office, *address + "/pos/device/heartbeat", report.c_str(), front.token);
  // The answer keeps the role, or the till would stop its hub.
  EXPECT_TRUE(beat.value("device", json::object()).value("runs_store_hub", false)) << beat;

  const json page = changes(1);
  const json listed = page.value("changes", json::array());
  ASSERT_EQ(listed.size(), 1u) << page;
  EXPECT_EQ(listed[0].value("entity", ""), "device");
  const json record = listed[0].value("data", json::object());
  EXPECT_EQ(record.value("uuid", ""), front_uuid);
  EXPECT_EQ(record.value("tls_fingerprint", ""), "ab12");
  EXPECT_EQ(record.value("hub_address", ""), "127.0.0.1:8443");
  EXPECT_TRUE(record.value("runs_store_hub", false));

  // The same report again is no new change.
  fetch(office, *address + "/pos/device/heartbeat", report.c_str(), front.token);
  const std::int64_t next = page.value("next_since", std::int64_t{0});
  EXPECT_EQ(changes(next).value("changes", json::array()), json::array());
}

}  // namespace
}  // namespace demo_back_office_test
