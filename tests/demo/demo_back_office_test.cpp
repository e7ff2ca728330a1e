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
json fetch(const Office& office, const std::string& url, const char* post_body = nullptr) {
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, office.ca_file().c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (post_body) {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body);
  }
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

// The restaurant has tables and a waiter; the manager may open the settings in both.
TEST(DemoBackOffice, OffersTheShopOrTheRestaurant) {
  struct Case {
    std::vector<std::string> options;
    bool tables;
    std::size_t dining_tables;
    std::vector<std::string> staff;
  };
  const Case cases[] = {
      {{}, false, 0, {"Achieng", "Wanjiru"}},
      {{"--restaurant"}, true, 12, {"Achieng", "Wanjiru", "Otieno"}},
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
    if (c.tables) {
      // Asked by a restaurant's till at every sync; an error would show the till offline.
      EXPECT_EQ(fetch(office, *address + "/pos/tabs/open"), json({{"data", json::array()}}));
    }
  }
}

}  // namespace
}  // namespace demo_back_office_test
