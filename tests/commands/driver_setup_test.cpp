// The headless driver setting a till up against the fake back office, one line at a time: enrolment,
// polls until approved, the first download with its progress lines, and the state afterwards.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/commands/customer_pages.hpp"
#include "tests/commands/driver_pipe.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/temp_dir.hpp"

// One test takes a till from an empty data folder to a finished download, with each step feeding
// the next. The code from `begin_enrolment` goes into each poll, the polls end with an approval,
// and only then are `bootstrap` and `state` called. The fake back office is filled with its
// answers beforehand, and its certificate file is put in the environment before the driver starts.
extern char** environ;

namespace driver_setup_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing_support::FakeResponse;

// Served in the token answer and expected in the approved poll, so both follow this one value.
constexpr const char* kDeviceUuid = "5d0c6a7e-1b2c-4d3e-9f40-a1b2c3d4e5f6";

TEST(DriverSetup, EnrolsPollsUntilApprovedAndDownloadsWithProgressLines) {
  testing_support::FakeBackOffice office;
  testing_support::ScopedEnv trust("VORLEK_TRUST_FILE", office.ca_file().string());
  testing_support::TempDir data;

  // No complete verification address is sent, which is why the driver's answer is expected to hold
  // null for it.
  office.queue("POST", "/api/v1/pos/enrolments",
               FakeResponse::json(200, R"({"user_code":"QXRT-7PLM","device_code":"dc-drv","verification_uri":)"
                                       R"("https://bo.example/activate","expires_in":600,"interval":1})"));
  // The queued answers are used up in order before the standing one below: pending, then slow
  // down, then the token.
  office.queue("POST", "/api/v1/pos/enrolments/token",
               FakeResponse::json(400, R"({"error":"authorization_pending"})"));
  office.queue("POST", "/api/v1/pos/enrolments/token", FakeResponse::json(400, R"({"error":"slow_down"})"));
  office.on("POST", "/api/v1/pos/enrolments/token",
            FakeResponse::json(200, R"({"access_token":"tok-drv","token_type":"Bearer",)"
                                    R"("expires_at":"2030-01-01T00:00:00Z","device":{"uuid":")" +
                                        std::string(kDeviceUuid) +
                                        R"(","name":"Counter 2","code":"T2","kind":"till",)"
                                        R"("branch_uuid":"b-1","receipt_prefix":"MSA2"}})"));
  customer_pages::serve_customers_in_two_pages(office, 9);

  // The address goes on as typed, into the device record too.
  const std::string typed = "HTTPS://" + office.base_url().substr(std::string("https://").size());
  testing_support::DriverPipe driver(data.path());
  ASSERT_TRUE(driver.running());

  // Exactly one line is expected here, unlike the download, which reports progress before its
  // answer.
  auto begun = driver.call(1, "begin_enrolment", {{"apiBaseUrl", typed}});
  ASSERT_EQ(begun.size(), 1u);
  ASSERT_TRUE(begun[0].contains("ok")) << begun[0].dump();
  const Json code = begun[0]["ok"];
  EXPECT_EQ(code["user_code"], "QXRT-7PLM");
  EXPECT_EQ(code["verification_uri_complete"], nullptr);

  // Polls until approved, as the wizard does.
  std::vector<Json> polls;
  // At most six polls, with ids 2 to 7, so a till that is never approved fails the comparison
  // below instead of looping for ever.
  for (int id = 2; id < 8; ++id) {
    auto answered = driver.call(id, "poll_enrolment", {{"code", code}});
    ASSERT_FALSE(answered.empty());
    polls.push_back(answered.back()["ok"]);
    if (polls.back()["status"] != "pending") break;
  }
  // The first wait is the interval of 1 second from the enrolment. Slow down adds 5, giving 6, and
  // still counts as pending, so the loop goes on to the third poll.
  EXPECT_EQ(polls, (std::vector<Json>{Json::parse(R"({"status":"pending","retry_after_seconds":1})"),
                                      Json::parse(R"({"status":"pending","retry_after_seconds":6})"),
                                      Json::parse(R"({"status":"approved","device_uuid":")" + std::string(kDeviceUuid) +
                                                  R"(","device_name":"Counter 2","receipt_prefix":"MSA2"})")}));

  auto downloaded = driver.call(20, "bootstrap");
  // Progress lines carry a channel and the final answer does not, so the empty default keeps the
  // answer out of this list.
  std::vector<Json> progress;
  for (const auto& line : downloaded)
    if (line.value("channel", "") == "vorlek://bootstrap-progress") progress.push_back(line["payload"]);
  // Three customers come in two pages: 2 of 3 received, then 3 of 3. Customers are all there is to
  // download, so the totals equal the entity's own numbers.
  EXPECT_EQ(progress, (std::vector<Json>{
                          Json::parse(R"({"entity":"customer","received":2,"expected":3,"pages":1,)"
                                      R"("total_received":2,"total_expected":3})"),
                          Json::parse(R"({"entity":"customer","received":3,"expected":3,"pages":2,)"
                                      R"("total_received":3,"total_expected":3})")}));
  ASSERT_FALSE(downloaded.empty());
  // The answer is the last line and repeats the id of the call.
  EXPECT_EQ(downloaded.back(), Json::parse(R"({"id":20,"ok":null})"));

  auto state = driver.call(21, "state");
  ASSERT_FALSE(state.empty());
  const Json status = state.back()["ok"];
  EXPECT_EQ(status["enrolled"], true);
  EXPECT_EQ(status["database"], "healthy");
  EXPECT_EQ(status["bootstrapped"], true);
  EXPECT_EQ(status["device"]["device_name"], "Counter 2");
  // The scheme keeps its capitals, so the address is compared with `typed`, not with the office's
  // own form.
  EXPECT_EQ(status["device"]["api_base_url"], typed);

  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace

}  // namespace driver_setup_test
