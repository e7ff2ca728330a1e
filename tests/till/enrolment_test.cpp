/*
 * Plays the back office with a local fake server and takes a till through enrolment: asking for a
 * code, polling until it is approved, denied or expired, and installing the device. Answers are
 * queued on the fake before the call that will consume them, and the requests it received are
 * checked afterwards. Between calls the till keeps each code in a locked table of pending
 * enrolments, and many tests check whether an entry is kept, changed or removed. The last tests
 * install a device directly, on a full or failing disk or with an unusable uuid, and check that no
 * device is left marked as current or outside the data folder.
 */
#include "till/enrolment.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "db/device_state.hpp"
#include "records/tagged_json.hpp"
#include "records/time_util.hpp"
#include "secrets/machine_bound_store.hpp"
#include "tests/support/back_office_client.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/failing_disk.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::FakeBackOffice;
using testing_support::FakeResponse;
using till::EnrolmentPoll;

constexpr std::string_view START = "/api/v1/pos/enrolments";
constexpr std::string_view POLL = "/api/v1/pos/enrolments/token";
// Besides being the device's identity, this is the name of the folder that approval creates, so
// the folder checks use it too.
constexpr std::string_view DEVICE_UUID = "0b7e5c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b";

// The lifetime is given in seconds: the default 900 becomes 900'000 ms in the till's own deadline.
// Zero gives a code that has run out as soon as it arrives.
std::string start_answer(int expires_in = 900, int interval = 5) {
  return R"({"user_code":"WDJB-MJHT","device_code":"dc-77f1","verification_uri":"https://bo.example/activate",)"
         R"("verification_uri_complete":"https://bo.example/activate?code=WDJB-MJHT","expires_in":)" +
         std::to_string(expires_in) + R"(,"interval":)" + std::to_string(interval) + "}";
}

// device_extra goes inside the device object after its last field, so it must begin with a comma.
// The expiry is written at +03:00 on purpose: 03:00 there is midnight UTC, 1'893'456'000'000 ms,
// and ignoring the offset would give a value 10'800'000 ms too large.
std::string token_answer(const std::string& device_extra = "") {
  return R"({"access_token":"tok-new-91b2","token_type":"Bearer","expires_at":"2030-01-01T03:00:00+03:00",)"
         R"("device":{"uuid":")" + std::string(DEVICE_UUID) + R"(","name":"Front till","code":"T1","kind":"till",)"
         R"("branch_uuid":"9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d","receipt_prefix":"NRB1-A")" + device_extra + "}}";
}

// Waiting, slowing down and refusal all arrive as status 400, so the till has to go by the code in
// the body and not by the status.
FakeResponse poll_error(std::string_view code) {
  return FakeResponse::json(400, R"({"error":")" + std::string(code) + R"("})");
}

// Works out the expected hash separately from the code under test. A computer with no machine id
// gives no value, and the request must then carry null.
std::optional<std::string> machine_id_hash() {
  auto id = file_store::read_machine_id();
  if (!id) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(id->data(), id->size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of each byte comes first, so 0xaf is written as "af".
    static constexpr char digits[] = "0123456789abcdef";
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 0xf];
  }
  return hex;
}

// Each test gets its own data folder and fake office. Tills are made by the tests themselves,
// because several need a different configuration or a fresh till for each case.
class Enrolment : public ::testing::Test {
 protected:
  Enrolment() { testing_support::fake_office_client(office, std::nullopt); }  // trusts the fake's CA

  std::shared_ptr<till::Till> make_till(bool is_hub = false, std::string os_version = "Ubuntu 22.04.4 LTS") {
    till::HostConfig config;
    config.data_dir = dir.path();
    config.app_version = "1.4.2";
    config.platform = "linux-x86_64";
    config.os_version = std::move(os_version);
    config.is_hub = is_hub;
    config.secret_backend = 2;
    config.start_workers = false;
    config.file_logging = false;
    config.exclusive_wait_ms = 200;
    config.min_free_disk_bytes = 0;
    return std::make_shared<till::Till>(std::move(config));
  }

  // Queues one good answer and consumes it with one call. On failure it records the error and
  // returns a default code, so a test goes on with empty fields instead of stopping here.
  till::EnrolmentCode begin(till::Till& t) {
    office.queue("POST", std::string(START), FakeResponse::json(200, start_answer()));
    auto code = till::begin_enrolment(t, office.base_url());
    EXPECT_TRUE(code.has_value()) << code.error().message();
    return code.value_or(till::EnrolmentCode{});
  }

  // Returns a copy made under the lock, so the result stays valid after the lock is released and
  // shows the entry as it was at that moment.
  std::optional<till::PendingEnrolment> pending(till::Till& t, const std::string& code) {
    auto lock = t.enrolments.mutex.lock();
    const auto found = t.enrolments.value.find(code);
    if (found == t.enrolments.value.end()) return std::nullopt;
    return found->second;
  }

  testing_support::TempDir dir;
  FakeBackOffice office;
};

// The whole body is compared as text, so field order and explicit nulls count. An empty OS version
// is sent as null, and one of 75 characters is cut to 60.
TEST_F(Enrolment, BeginSendsTheExactRequestAndKeepsThePendingCode) {
  const std::string seventy_five(75, 'x');
  const auto hash = machine_id_hash();
  const std::string hash_json = hash ? "\"" + *hash + "\"" : "null";
  const struct {
    bool is_hub;
    std::string os_version;
    std::string body;
  } cases[] = {
      {false, "Ubuntu 22.04.4 LTS",
       R"({"kind":"till","name":null,"platform":"linux-x86_64","os_version":"Ubuntu 22.04.4 LTS","app_version":"1.4.2","hardware_id_hash":)" +
           hash_json + "}"},
      {true, "",
       R"({"kind":"hub","name":null,"platform":"linux-x86_64","os_version":null,"app_version":"1.4.2","hardware_id_hash":)" +
           hash_json + "}"},
      {false, seventy_five,
       R"({"kind":"till","name":null,"platform":"linux-x86_64","os_version":")" + std::string(60, 'x') +
           R"(","app_version":"1.4.2","hardware_id_hash":)" + hash_json + "}"},
  };
  for (const auto& c : cases) {
    // The office is shared by the three cases. Clearing it lets the count of one below stand for
    // this case alone.
    office.clear_requests();
    auto t = make_till(c.is_hub, c.os_version);
    // The deadline is worked out inside the call, so it is held between the times before and after
    // it, each plus 900 seconds.
    const auto before = time_util::now_ms();
    const auto code = begin(*t);
    const auto sent = office.requests_to(START);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_EQ(sent[0].header("User-Agent"), "VorlekTill/1.4.2 (linux-x86_64)");

    EXPECT_EQ(code.user_code, "WDJB-MJHT");
    EXPECT_EQ(code.verification_uri_complete, "https://bo.example/activate?code=WDJB-MJHT");
    EXPECT_EQ(code.interval_seconds, 5u);
    EXPECT_EQ(code.device_code, "dc-77f1");
    EXPECT_GE(code.expires_at, before + 900'000);
    EXPECT_LE(code.expires_at, time_util::now_ms() + 900'000);
    // Entries are found by device_code, the secret half that the till polls with, not by the
    // user_code a person types in. The entry also keeps the server's address, which polling needs
    // and is not given.
    const auto entry = pending(*t, "dc-77f1");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->api_base_url, office.base_url());
    EXPECT_EQ(entry->expires_at, code.expires_at);
  }
  if (!hash) GTEST_LOG_(INFO) << "no machine id here: hardware_id_hash was null";
}

TEST_F(Enrolment, BeginWhileADeviceIsOpenSendsNothing) {
  auto t = make_till();
  std::filesystem::create_directories(dir / "open");
  // Installing a ready device is enough to make the till count as set up; no enrolment has to run
  // first.
  ASSERT_TRUE(t->install_device(testing_support::open_test_device(dir / "open")).has_value());
  auto code = till::begin_enrolment(*t, office.base_url());
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error().code(), "already_enrolled");
  EXPECT_EQ(code.error().message(), "this till is already set up");
  // The check comes before any network use, so the back office never hands out a code that this
  // till could not use.
  EXPECT_TRUE(office.requests().empty());
}

TEST_F(Enrolment, BackOfficeRefusalOfTheStartIsReturnedAndNothingIsKept) {
  auto t = make_till();
  office.queue("POST", std::string(START), FakeResponse::json(500, "oops"));
  auto code = till::begin_enrolment(*t, office.base_url());
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error().code(), "server_error");
  // An entry is stored only after a good answer. Here that is shown by looking up the code the
  // usual answer would have carried.
  EXPECT_FALSE(pending(*t, "dc-77f1").has_value());
}

// A code the till never issued is an error, while one that has run out is a normal answer given
// once. Reporting the expiry removes the entry, so the next poll finds nothing and gets the same
// error as an unknown code.
TEST_F(Enrolment, UnknownOrLocallyExpiredCodes) {
  auto t = make_till();
  till::EnrolmentCode never;
  never.device_code = "dc-never";
  auto unknown = till::poll_enrolment(*t, never);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "enrolment_unknown");
  EXPECT_EQ(unknown.error().message(), "the enrolment code is unknown or finished");

  office.queue("POST", std::string(START), FakeResponse::json(200, start_answer(0)));
  auto code = till::begin_enrolment(*t, office.base_url());
  ASSERT_TRUE(code.has_value());
  // The lifetime is zero, so the deadline is the moment of the answer. A few milliseconds put the
  // clock past it, whether or not the comparison includes the deadline itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  auto expired = till::poll_enrolment(*t, *code);
  ASSERT_TRUE(expired.has_value()) << expired.error().message();
  EXPECT_TRUE(std::holds_alternative<EnrolmentPoll::Expired>(expired->status));
  // The till decides this by its own clock and does not ask the back office.
  EXPECT_TRUE(office.requests_to(POLL).empty());
  EXPECT_FALSE(pending(*t, code->device_code).has_value());
  auto again = till::poll_enrolment(*t, *code);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), "enrolment_unknown");
}

// Starting from 5 seconds, the four answers give 5, 10, 10 and 15: slow_down adds five and a plain
// pending answer keeps what was reached. The raised value lives in the till's pending entry, since
// the code passed to each poll is unchanged and still says 5.
TEST_F(Enrolment, SlowDownRaisesTheIntervalByFiveSecondsForEveryLaterPoll) {
  auto t = make_till();
  const auto code = begin(*t);
  const struct {
    std::string_view answer;
    std::uint64_t retry_after;
  } steps[] = {{"authorization_pending", 5}, {"slow_down", 10}, {"authorization_pending", 10}, {"slow_down", 15}};
  for (const auto& step : steps) {
    office.queue("POST", std::string(POLL), poll_error(step.answer));
    auto poll = till::poll_enrolment(*t, code);
    ASSERT_TRUE(poll.has_value()) << poll.error().message();
    const auto* waiting = std::get_if<EnrolmentPoll::Pending>(&poll->status);
    ASSERT_NE(waiting, nullptr) << step.answer;
    EXPECT_EQ(waiting->retry_after_seconds, step.retry_after) << step.answer;
  }
  EXPECT_EQ(pending(*t, "dc-77f1")->interval_seconds, 15u);
  EXPECT_EQ(office.requests_to(POLL).back().body, R"({"device_code":"dc-77f1"})");
}

TEST_F(Enrolment, RefusalAndExpiryEndTheCodeWhileOtherFailuresKeepIt) {
  const struct {
    FakeResponse answer;
    // The position of the expected alternative in the poll's status: 1 for the denial and 2 for
    // the expiry.
    std::optional<std::size_t> status;  // none: an error
    bool kept;
  } cases[] = {
      {poll_error("access_denied"), 1, false},
      {poll_error("expired_token"), 2, false},
      {FakeResponse::json(500, "oops"), std::nullopt, true},
      {poll_error("device_revoked"), std::nullopt, true},
  };
  for (const auto& c : cases) {
    // A fresh till for each case, so an entry kept by one case cannot be taken for the next one's.
    auto t = make_till();
    const auto code = begin(*t);
    office.queue("POST", std::string(POLL), c.answer);
    auto poll = till::poll_enrolment(*t, code);
    ASSERT_EQ(poll.has_value(), c.status.has_value()) << c.answer.body;
    if (c.status) {
      EXPECT_EQ(poll->status.index(), *c.status) << c.answer.body;
    }
    // A server error or an unexpected code says nothing final about the enrolment, so the entry
    // stays and the same code can be polled again. Denial and expiry are final and remove it.
    EXPECT_EQ(pending(*t, "dc-77f1").has_value(), c.kept) << c.answer.body;
  }
}

// The device's own field wins whenever it is present, even at 0, which is raised to 1 and does not
// fall back to the 12 in the settings. From the settings only a JSON integer counts, so "12" and
// 12.5 give 1. The largest signed 64-bit value is accepted, and one more no longer fits and gives
// 1.
TEST(EnrolledDevice, FirstReceiptCounterFromTheRecordOrItsSettingsNeverBelowOne) {
  const struct {
    std::optional<std::int64_t> record;
    nlohmann::json settings;
    std::int64_t first;
  } cases[] = {
      {57, {{"next_receipt_counter", 12}}, 57},
      {std::nullopt, {{"next_receipt_counter", 12}}, 12},
      {std::nullopt, {{"next_receipt_counter", "12"}}, 1},
      {std::nullopt, {{"next_receipt_counter", 12.5}}, 1},
      {std::nullopt, nullptr, 1},
      {1, nullptr, 1},
      {0, {{"next_receipt_counter", 12}}, 1},
      {std::nullopt, {{"next_receipt_counter", -4}}, 1},
      {std::nullopt, {{"next_receipt_counter", 9223372036854775807}}, 9223372036854775807},
      {std::nullopt, {{"next_receipt_counter", 9223372036854775808u}}, 1},
  };
  for (const auto& c : cases) {
    api::DeviceToken token;
    token.expires_at_ms = 42;
    token.device.next_receipt_counter = c.record;
    // A null in the table means that the answer had no settings, so the token's field is left as
    // it was constructed.
    if (!c.settings.is_null()) token.device.settings = c.settings;
    const auto device = till::enrolled_device(token, "https://bo.example/api/v1");
    EXPECT_EQ(device.first_receipt_counter, c.first) << c.settings.dump();
    EXPECT_EQ(device.token_expires_at, 42);
    EXPECT_TRUE(device.tenant_uuid.empty());
  }
}

TEST(EnrolmentJson, CodeAndPollAsTheSetupScreensReadThem) {
  till::EnrolmentCode code{"WDJB-MJHT", "https://bo.example/activate", std::nullopt, 1'797'379'200'000, 5, "dc-77f1"};
  // An absent complete address is written as null, so the screens find the same keys each time.
  EXPECT_EQ(json::to_text(code),
            R"({"user_code":"WDJB-MJHT","verification_uri":"https://bo.example/activate",)"
            R"("verification_uri_complete":null,"expires_at":1797379200000,"interval_seconds":5,"device_code":"dc-77f1"})");
  // The code must survive the way back as well: poll_enrolment takes the whole code and finds its
  // entry by the device_code in it.
  auto read = json::from_text<till::EnrolmentCode>(json::to_text(code));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->device_code, "dc-77f1");

  // The status name and the fields that belong to it share one flat object, so a reader picks the
  // case by "status" and then knows which other keys to expect.
  const std::pair<EnrolmentPoll, std::string_view> polls[] = {
      {{EnrolmentPoll::Pending{10}}, R"({"status":"pending","retry_after_seconds":10})"},
      {{EnrolmentPoll::Denied{}}, R"({"status":"denied"})"},
      {{EnrolmentPoll::Expired{}}, R"({"status":"expired"})"},
      {{EnrolmentPoll::Approved{"d-1", "Front till", "NRB1"}},
       R"({"status":"approved","device_uuid":"d-1","device_name":"Front till","receipt_prefix":"NRB1"})"},
  };
  for (const auto& [poll, text] : polls) EXPECT_EQ(json::to_text(poll), text);
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Follows one approval to everything it leaves behind: the folder and its files, the marker of the
// current device, the stored secrets, the database record and the receipt counter. It runs once as
// a till and once as a hub.
TEST_F(Enrolment, ApprovalCreatesAndOpensTheDeviceFolderNamedByItsUuid) {
  for (const bool is_hub : {false, true}) {
    // Each pass needs an empty data folder, because the first leaves an installed device behind.
    // The configuration is copied from a fixture till and only its folder is changed.
    testing_support::TempDir data;
    till::HostConfig config = make_till(is_hub)->config;
    config.data_dir = data.path();
    auto t = std::make_shared<till::Till>(config);
    const auto code = begin(*t);
    office.queue("POST", std::string(POLL),
                 FakeResponse::json(200, token_answer(R"(,"settings":{"next_receipt_counter":41,"x":1})")));
    auto poll = till::poll_enrolment(*t, code);
    ASSERT_TRUE(poll.has_value()) << poll.error().message();
    const auto* approved = std::get_if<EnrolmentPoll::Approved>(&poll->status);
    ASSERT_NE(approved, nullptr);
    EXPECT_EQ(approved->device_uuid, DEVICE_UUID);
    EXPECT_EQ(approved->device_name, "Front till");
    EXPECT_EQ(approved->receipt_prefix, "NRB1-A");
    EXPECT_FALSE(pending(*t, "dc-77f1").has_value());

    const auto folder = data.path() / std::string(DEVICE_UUID);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "till.db"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "backups"));
    // The marker holds exactly the uuid, with no line break after it.
    EXPECT_EQ(file_text(data.path() / "current-device"), DEVICE_UUID);

    auto opened = t->opened_ready();
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ((*opened)->device_dir, folder);
    auto secrets = (*opened)->secrets->load();
    ASSERT_TRUE(secrets.has_value() && secrets->has_value());
    EXPECT_EQ(std::string_view(*(*secrets)->access_token), "tok-new-91b2");

    // The lambda names its return type because it returns a plain state in one place and an
    // unexpected error in another, and the compiler cannot deduce one type from both.
    auto state = (*opened)->database().read([](db::Connection& conn) -> std::expected<DeviceState, errors::PosError> {
      auto s = repo::device_state::require(conn);
      if (!s) return std::unexpected(errors::PosError::from_db_error(s.error()));
      return *s;
    });
    ASSERT_TRUE(state.has_value()) << state.error().message();
    EXPECT_EQ(state->device_uuid, DEVICE_UUID);
    EXPECT_EQ(state->device_code, "T1");
    // Taken from the receipt prefix: "NRB1-A" gives the branch code "NRB1", the part before the
    // dash.
    EXPECT_EQ(state->branch_code, "NRB1");
    // The answer says kind "till" in both passes, so the role has to come from the till's own
    // configuration.
    EXPECT_EQ(state->role, is_hub ? "hub" : "till");
    EXPECT_EQ(state->api_base_url, office.base_url());
    EXPECT_EQ(state->token_expires_at, 1'893'456'000'000);
    EXPECT_TRUE(state->tenant_uuid.empty());
    EXPECT_TRUE(state->last_successful_sync_at.has_value());
    EXPECT_EQ(state->schema_version, migrations::migration_list().back().version);
    // Taking a number changes the counter, so this needs a write. The first number handed out must
    // be the 41 from the settings, not the one after it.
    auto next = (*opened)->database().write([](db::Connection& conn) -> std::expected<std::int64_t, errors::PosError> {
      auto n = repo::device_state::take_next(conn, repo::device_state::Counter::ReceiptCounter);
      if (!n) return std::unexpected(errors::PosError::from_db_error(n.error()));
      return *n;
    });
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, 41);

    // The device was installed and opened in the same run, so the till refuses a second enrolment
    // without a restart.
    auto twice = till::begin_enrolment(*t, office.base_url());
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().code(), "already_enrolled");
  }
}

// The new device on an ext4 of its own with no room, or with room for some of its files but not all: the
// installation answers that the disk is full, with no signal, and points no start at a device.
TEST_F(Enrolment, InstallingOnAFullDiskAnswersDiskFull) {
  // The sizes are 0, 9'216 and 40'960 bytes, chosen so that the installation runs out of room at
  // different points.
  for (const std::uint64_t left : {0u, 9u << 10, 40u << 10}) {
    SCOPED_TRACE(std::to_string(left) + " bytes free");
    testing_support::SmallDisk disk;
    if (!disk.unavailable().empty()) GTEST_SKIP() << "no file system of the test's own: " << disk.unavailable();
    till::HostConfig config = make_till()->config;
    config.data_dir = disk.root() / "data";
    // Made before the disk is filled, since afterwards there may be no room even for a folder.
    std::filesystem::create_directory(config.data_dir);
    disk.fill(left);
    // Runs in a process of its own so that a signal would end the child and show in its result,
    // while the test program lives on to report it.
    const int ended = testing_support::in_child([&] {
      auto t = std::make_shared<till::Till>(config);
      till::EnrolledDevice device;
      device.device_uuid = std::string(DEVICE_UUID);
      device.receipt_prefix = "NRB1-A";
      device.access_token = secure::String("tok-new-91b2");
      auto installed = till::install_enrolled_device(*t, device);
      if (installed) return 1;
      if (installed.error().code() == "disk_full") return 0;
      // The exit number cannot carry a message, so an unexpected error is printed here before the
      // child ends with 2.
      std::fprintf(stderr, "%s\n", installed.error().message().c_str());
      return 2;
    });
    EXPECT_EQ(ended, 0) << "1 installed, 2 another error, above 128 a signal";
    EXPECT_FALSE(std::filesystem::exists(config.data_dir / "current-device"));
  }
}

// The new store's commits under the rule of every write: with every flush of its log failing, a commit may have
// been kept, and the installation says so rather than that the disk failed; no start is pointed at the device.
TEST_F(Enrolment, InstallingAStoreWhoseCommitMayHaveBeenKeptSaysSo) {
  testing_support::TempDir data;
  till::HostConfig config = make_till()->config;
  config.data_dir = data.path();
  auto t = std::make_shared<till::Till>(config);
  till::EnrolledDevice device;
  device.device_uuid = std::string(DEVICE_UUID);
  device.receipt_prefix = "NRB1-A";
  device.access_token = secure::String("tok-new-91b2");
  // Set before the installation, when neither the device folder nor its log file exists, so the
  // very first flush of that log is already caught.
  testing_support::FailingDisk disk(data.path() / std::string(DEVICE_UUID) / "till.db-wal",
                                    testing_support::FailingDisk::Call::flush, EIO);

  auto installed = till::install_enrolled_device(*t, device);

  ASSERT_FALSE(installed.has_value());
  // Shows that the fault was really met. How many flushes are tried is left open.
  EXPECT_GE(disk.failed(), 1);
  EXPECT_EQ(installed.error().code(), "may_have_been_kept") << installed.error().message();
  // The marker is what a later start goes by, so it must not name a device whose database may be
  // incomplete.
  EXPECT_FALSE(std::filesystem::exists(config.data_dir / "current-device"));
}

// The uuid becomes a folder name, so it must not be able to lead elsewhere. Joined to the data
// folder, "../escape" would land beside it, which is where the last check looks.
TEST_F(Enrolment, ADeviceUuidThatWouldLeaveTheDataFolderIsRefused) {
  auto t = make_till();
  till::EnrolledDevice device;
  device.device_uuid = "../escape";
  device.receipt_prefix = "NRB";
  auto installed = till::install_enrolled_device(*t, device);
  ASSERT_FALSE(installed.has_value());
  // The back office's answer, not this computer's disk.
  EXPECT_EQ(installed.error().code(), "decode_failed");
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape"));
}

}  // namespace
