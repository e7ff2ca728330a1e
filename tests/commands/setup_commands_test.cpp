// The setup commands on a till that starts without a device: enrolment against the fake back office, the
// first download with its progress events, the end of setup and the state report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/core_slot.hpp"
#include "commands/plugin.hpp"
#include "core/till_gate.hpp"
#include "db/local_settings.hpp"
#include "tests/commands/customer_pages.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/temp_dir.hpp"
#include "till/schema_version.hpp"

namespace setup_commands_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing_support::FakeResponse;

constexpr const char* kStart = "/api/v1/pos/enrolments";
constexpr const char* kPoll = "/api/v1/pos/enrolments/token";
constexpr const char* kSummary = "/api/v1/pos/bootstrap";
constexpr const char* kCustomers = "/api/v1/pos/bootstrap/customer";
constexpr const char* kChanges = "/api/v1/pos/changes";
// Handed out by token_answer() and looked for again in the poll answer and in the state report.
constexpr const char* kDeviceUuid = "0b7e5c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b";

// The whole answer and not just its code, so that the field order, the null detail and the message
// are checked too.
const std::string kInsecure =
    R"(error {"code":"server_address_insecure","detail":null,"message":"the server address must start with https://"})";

// The code as the back office sends it. Here expires_in is a length of time in seconds, which
// begin_enrolment turns into a point in time, expires_at. The interval of 5 is the wait that the
// first pending poll answers.
std::string start_answer(const std::string& device_code = "dc-77f1", int expires_in = 900) {
  return Json{{"user_code", "WDJB-MJHT"},
              {"device_code", device_code},
              {"verification_uri", "https://bo.example/activate"},
              {"verification_uri_complete", nullptr},
              {"expires_in", expires_in},
              {"interval", 5}}
      .dump();
}

// The approval of a poll. The device's uuid, name and receipt prefix come back in the command's
// answer, so a change here must be made in the expected text too.
FakeResponse token_answer() {
  return FakeResponse::json(
      200, R"({"access_token":"tok-new-91b2","token_type":"Bearer","expires_at":"2030-01-01T03:00:00+03:00",)"
           R"("device":{"uuid":")" + std::string(kDeviceUuid) + R"(","name":"Front till","code":"T1","kind":"till",)"
           R"("branch_uuid":"9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d","receipt_prefix":"NRB1-A"}})");
}

// In the device flow even a code that is still waiting is sent as an error with status 400, so
// pending, slow down, denied and expired all take this form.
FakeResponse poll_error(std::string_view code) {
  return FakeResponse::json(400, R"({"error":")" + std::string(code) + R"("})");
}

using customer_pages::customer_page;

// A plugin on an empty data folder, talking to the fake back office. The answers of its calls and the
// events it sends to the screens go into one list, in the order they come.
class FreshTill : public ::testing::Test {
 protected:
  void SetUp() override { start_plugin(); }

  // Kept apart from SetUp so that a test can build a second plugin on the same data folder, which
  // is how a restart is played.
  void start_plugin() {
    plugin = std::make_unique<commands::Plugin>([](fs::path dir) {
      till::HostConfig config;
      config.data_dir = std::move(dir);
      // The version marks test compares its minimum versions with this number.
      config.app_version = "1.10.0";
      // No background workers run, so the tests can count the requests at the back office as
      // coming from their own calls.
      config.start_workers = false;
      config.file_logging = false;
      config.secret_backend = 2;
      config.min_free_disk_bytes = 0;
      return config;
    });
    // The first function gives the plugin its data folder, the second takes its events. Both use
    // the fixture through this, so the fixture's members must still be there while the plugin
    // runs.
    commands::Shell shell{[this]() -> std::expected<fs::path, std::string> { return data.path(); },
                          [this](std::string_view channel, std::string payload) -> std::expected<void, std::string> {
                            note(std::string(channel) + " " + payload);
                            return {};
                          }};
    const auto set = plugin->setup(shell);
    ASSERT_TRUE(set.has_value()) << set.error();
  }

  // Dispatches the call; answers its number.
  int start(std::string command, Json args = Json::object()) {
    const int id = next_id_++;
    // The blank at the end matters: without it, a search for answer 1 would also find the lines of
    // answer 10.
    const std::string tag = "answer " + std::to_string(id) + " ";
    // The tag is copied into both functions because the reply may come after this method has
    // returned. Whichever one is called writes a single line starting with "ok " or "error "
    // behind the tag.
    commands::Invoke invoke{command, std::move(args),
                            commands::Reply(
                                command, [this, tag](std::string text) { note(tag + "ok " + text); },
                                [this, tag](Json rejection) { note(tag + "error " + rejection.dump()); })};
    // Expects the plugin to accept the command as its own; the outcome of the call comes later
    // through the reply.
    EXPECT_TRUE(plugin->invoke_handler(invoke)) << command;
    return id;
  }

  // The answer of call `id`, "ok <text>" or "error <rejection>"; "" when none came within ten seconds.
  std::string answer(int id) {
    const std::string tag = "answer " + std::to_string(id) + " ";
    // The wait looks at the log before it sleeps, so an answer that came before this call is found
    // at once. Waiting releases the lock, which lets note() add lines meanwhile.
    std::unique_lock lock(mutex_);
    std::string found;
    changed_.wait_for(lock, 10s, [&] {
      // Goes through the whole log again at each wake-up, because progress events and answers of
      // other calls share it.
      for (const auto& line : log_)
        if (line.starts_with(tag)) found = line.substr(tag.size());
      return !found.empty();
    });
    return found;
  }

  std::string call(std::string command, Json args = Json::object()) {
    // Returns once the answer has come, so calls made this way run one after another. A test that
    // needs two at the same time uses start() and answer() itself.
    return answer(start(std::move(command), std::move(args)));
  }

  std::vector<std::string> log() {
    // Hands out a copy made under the lock, since further lines may be added while the caller goes
    // through it.
    std::lock_guard lock(mutex_);
    return log_;
  }

  std::shared_ptr<till::Till> core() {
    // Reaches past the commands to the till behind them, for checks and settings that no command
    // here offers. A plugin started later has its own slot, so fetch the till again after a
    // restart.
    auto till = commands::core_from_state(*plugin->slot());
    EXPECT_TRUE(till.has_value());
    return till.value_or(nullptr);
  }

  // The begun enrolment's code as begin_enrolment answered it.
  Json begin(const std::string& device_code = "dc-77f1", int expires_in = 900) {
    // The answer must be waiting before the call is made. An expires_in of 0 gives a code that is
    // over as soon as it is stored.
    office.queue("POST", kStart, FakeResponse::json(200, start_answer(device_code, expires_in)));
    const std::string answered = call("begin_enrolment", {{"apiBaseUrl", office.base_url()}});
    EXPECT_TRUE(answered.starts_with("ok ")) << answered;
    return answered.starts_with("ok ") ? Json::parse(answered.substr(3)) : Json();
  }

  // Enrols the till as kDeviceUuid.
  void enrol() {
    const Json code = begin();
    // Queued between the two calls: begin_enrolment has used its own answer by now, and the poll
    // needs this one.
    office.queue("POST", kPoll, token_answer());
    const std::string approved = call("poll_enrolment", {{"code", code}});
    // An ASSERT in a helper leaves the helper and not the test, so the test's later checks still
    // run after a failed enrolment.
    ASSERT_TRUE(approved.starts_with(R"(ok {"status":"approved")")) << approved;
  }

  Json state() {
    const std::string answered = call("state");
    EXPECT_TRUE(answered.starts_with("ok ")) << answered;
    return answered.starts_with("ok ") ? Json::parse(answered.substr(3)) : Json();
  }

  void set_local(std::string_view key, std::string_view value) {
    // Needs an enrolled till, because the setting is written straight into the open device's
    // database.
    auto device = core()->opened();
    ASSERT_TRUE(device.has_value());
    auto written = (*device)->database().write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
      if (auto set = repo::local_settings::set(conn, key, value, 1); !set)
        return std::unexpected(errors::PosError::from_db_error(std::move(set.error())));
      return {};
    });
    ASSERT_TRUE(written.has_value()) << written.error().message();
  }

  void set_min_app_version(std::string_view version) {
    auto device = core()->opened();
    ASSERT_TRUE(device.has_value());
    // The writer is held until the end of the method, and the connection used below belongs to it.
    auto writer = (*device)->database().lock_writer();
    ASSERT_TRUE(writer.has_value());
    // There is no WHERE, as the device state is a single record. The version goes into the
    // statement as it stands, so pass nothing but digits and dots.
    auto done = writer->connection().execute_batch("UPDATE device_state SET min_app_version = '" +
                                                   std::string(version) + "'");
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  void serve_customers_in_two_pages() { customer_pages::serve_customers_in_two_pages(office, 5); }

  testing_support::FakeBackOffice office;
  // Points the program at the fake back office's own certificate, without which its https address
  // would not be accepted. It comes after office, whose file it names, and before plugin, so it is
  // still set while the plugin shuts down.
  testing_support::ScopedEnv trust{"VORLEK_TRUST_FILE", office.ca_file().string()};
  testing_support::TempDir data;

 private:
  void note(std::string line) {
    {
      // The lock ends with the inner block, so a waiting answer() can take it as soon as it is
      // woken. Replies and events both come through here, which gives the log its single order.
      std::lock_guard lock(mutex_);
      log_.push_back(std::move(line));
    }
    changed_.notify_all();
  }

  std::mutex mutex_;  // guards log_
  std::condition_variable changed_;
  std::vector<std::string> log_;
  // Counts on through a restart of the plugin, so a tag is not used twice within a test.
  int next_id_ = 0;

 protected:
  std::unique_ptr<commands::Plugin> plugin;  // destroyed first: it waits for its running calls
};

TEST_F(FreshTill, BeginEnrolmentRefusesAnAddressWithoutHttpsAndContactsNobody) {
  for (const std::string& address : {std::string("http://127.0.0.1:1/api/v1"), std::string(""), std::string(" \t\n"),
                                    "http://" + office.base_url().substr(8), std::string("ftp://bo.example")}) {
    EXPECT_EQ(call("begin_enrolment", {{"apiBaseUrl", address}}), kInsecure) << address;
  }
  EXPECT_TRUE(office.requests().empty());
}

TEST_F(FreshTill, BeginEnrolmentHandsTheCoreTheAddressAsTyped) {
  const std::string rest = office.base_url().substr(std::string("https://").size());
  // The scheme in mixed case must pass the https check and still be kept letter for letter.
  const std::string typed = "HttpS://" + rest;
  office.queue("POST", kStart, FakeResponse::json(200, start_answer()));
  const std::string answered = call("begin_enrolment", {{"apiBaseUrl", typed}});
  ASSERT_TRUE(answered.starts_with("ok ")) << answered;
  EXPECT_EQ(office.requests_to(kStart).size(), 1u);
  // The core keeps the address the poll and the new device will use.
  {
    auto till = core();
    // The kept enrolments are read under their own lock. The block around this gives the lock back
    // before the next command runs, which works with the same enrolments.
    auto lock = till->enrolments.mutex.lock();
    // The device code is the key under which a begun enrolment is kept.
    const auto kept = till->enrolments.value.find("dc-77f1");
    ASSERT_NE(kept, till->enrolments.value.end());
    EXPECT_EQ(kept->second.api_base_url, typed);
  }

  // Blanks around it pass the check too; the core's client then cannot use the address as it stands.
  office.clear_requests();
  // Being offline is answered without one request at the back office, which tells this case from
  // the refusal of an address without https.
  const std::string padded = call("begin_enrolment", {{"apiBaseUrl", " \t" + typed + "\n"}});
  EXPECT_TRUE(padded.starts_with(R"(error {"code":"offline")")) << padded;
  EXPECT_TRUE(office.requests().empty());
}

TEST_F(FreshTill, BeginEnrolmentAnswersTheCodeInItsFieldOrder) {
  office.queue("POST", kStart, FakeResponse::json(200, start_answer()));
  const std::string answered = call("begin_enrolment", {{"apiBaseUrl", office.base_url()}});
  const Json code = Json::parse(answered.substr(3));
  // Compares the whole text to fix the field order. The expiry depends on the clock, so it is
  // taken from the answer itself and its value is not checked here.
  EXPECT_EQ(answered, R"(ok {"user_code":"WDJB-MJHT","verification_uri":"https://bo.example/activate",)"
                      R"("verification_uri_complete":null,"expires_at":)" +
                          code["expires_at"].dump() + R"(,"interval_seconds":5,"device_code":"dc-77f1"})");
}

TEST_F(FreshTill, PollAnswersEachDecisionOfTheBackOffice) {
  struct Step {
    std::optional<FakeResponse> back_office;  // none: the poll must not ask
    std::string answer;
  };
  // What a poll answers once its code is gone: the cases below end with it to show that a decision
  // was final.
  const std::string unknown =
      R"(error {"code":"enrolment_unknown","detail":{"error":"enrolment_unknown"},)"
      R"("message":"the enrolment code is unknown or finished"})";
  // A slow_down adds 5 seconds, so the interval goes from 5 to 10, and the next pending poll still
  // says 10. Denied and expired remove the code, so the poll after them is answered without asking
  // the back office. With expires_in 0 even the first poll is answered from the kept time.
  const struct {
    const char* name;
    int expires_in;
    std::vector<Step> steps;
  } cases[] = {
      {"slow down raises the interval for good", 900,
       {{poll_error("authorization_pending"), R"(ok {"status":"pending","retry_after_seconds":5})"},
        {poll_error("slow_down"), R"(ok {"status":"pending","retry_after_seconds":10})"},
        {poll_error("authorization_pending"), R"(ok {"status":"pending","retry_after_seconds":10})"}}},
      {"denied ends the code", 900, {{poll_error("access_denied"), R"(ok {"status":"denied"})"}, {{}, unknown}}},
      {"expired at the back office", 900, {{poll_error("expired_token"), R"(ok {"status":"expired"})"}, {{}, unknown}}},
      {"expired by the kept time", 0, {{{}, R"(ok {"status":"expired"})"}, {{}, unknown}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's name goes into the device code, so a case cannot meet the code of an earlier one.
    const Json code = begin(std::string("dc-") + c.name, c.expires_in);
    // Lets the clock move past the expiry of the case with 0 seconds.
    std::this_thread::sleep_for(2ms);
    // Drops the polls of the case before, because the count at the end is meant for this case
    // alone.
    office.clear_requests();
    std::size_t asked = 0;
    for (const auto& step : c.steps) {
      // An answer is queued just for the steps that should ask. The number of polls seen must
      // equal that count, so a needless request fails the test too.
      if (step.back_office) {
        office.queue("POST", kPoll, *step.back_office);
        ++asked;
      }
      EXPECT_EQ(call("poll_enrolment", {{"code", code}}), step.answer);
    }
    EXPECT_EQ(office.requests_to(kPoll).size(), asked);
  }
}

TEST_F(FreshTill, PollReadsTheCodeBeforeTheCore) {
  const Json code = begin();
  office.clear_requests();
  const std::string prefix = "invalid args `code` for command `poll_enrolment`: ";
  // These two work on copies, so each bad code differs from the good one in a single member.
  const auto without = [&](const char* key) {
    Json changed = code;
    changed.erase(key);
    return changed;
  };
  const auto with = [&](const char* key, Json value) {
    Json changed = code;
    changed[key] = std::move(value);
    return changed;
  };
  // The text for a missing argument is checked in full; for the unreadable codes below just the
  // beginning is, as the rest is the reader's wording.
  EXPECT_EQ(call("poll_enrolment"), "error " + Json(prefix + "command poll_enrolment missing required key code").dump());
  // In turn a missing member, a negative interval, an expiry with a fraction, a null device code
  // and plain text in place of the object.
  for (const Json& bad : {without("user_code"), with("interval_seconds", -1), with("expires_at", 1.5),
                          with("device_code", nullptr), Json("dc-77f1")}) {
    const std::string answered = call("poll_enrolment", {{"code", bad}});
    EXPECT_TRUE(answered.starts_with("error \"" + prefix))
        << bad.dump() << " -> " << answered;
  }
  EXPECT_TRUE(office.requests().empty());
  // Without the optional member the code still reads.
  office.queue("POST", kPoll, poll_error("authorization_pending"));
  // The good code is still alive after all these refusals: reading failed before the kept
  // enrolment was touched, so this poll gets the normal first interval.
  EXPECT_EQ(call("poll_enrolment", {{"code", without("verification_uri_complete")}}),
            R"(ok {"status":"pending","retry_after_seconds":5})");
}

// A begun enrolment lives in memory and not in the data folder. The code the screens still hold is
// then refused without a request.
TEST_F(FreshTill, ACodeFromBeforeARestartIsUnknown) {
  const Json code = begin();
  // Ends the old plugin before the new one is made. The assignment in start_plugin() alone would
  // build the new one while the old still exists.
  plugin.reset();
  start_plugin();
  const std::string answered = call("poll_enrolment", {{"code", code}});
  EXPECT_TRUE(answered.starts_with(R"(error {"code":"enrolment_unknown")")) << answered;
  EXPECT_TRUE(office.requests_to(kPoll).empty());
}

TEST_F(FreshTill, ApprovalSetsTheTillUpAndABeginAfterItIsRefused) {
  const Json code = begin();
  office.queue("POST", kPoll, token_answer());
  EXPECT_EQ(call("poll_enrolment", {{"code", code}}),
            R"(ok {"status":"approved","device_uuid":")" + std::string(kDeviceUuid) +
                R"(","device_name":"Front till","receipt_prefix":"NRB1-A"})");
  const Json status = state();
  EXPECT_EQ(status["enrolled"], true);
  EXPECT_EQ(status["database"], "healthy");
  // Enrolling alone downloads nothing, so the till is enrolled but not yet bootstrapped.
  EXPECT_EQ(status["bootstrapped"], false);
  EXPECT_EQ(status["device"]["device_uuid"], kDeviceUuid);
  EXPECT_EQ(status["device"]["api_base_url"], office.base_url());

  office.clear_requests();
  // No answer is queued for this call, and none is needed: the enrolled till refuses before it
  // contacts the back office.
  const std::string again = call("begin_enrolment", {{"apiBaseUrl", office.base_url()}});
  EXPECT_TRUE(again.starts_with(R"(error {"code":"already_enrolled")")) << again;
  EXPECT_TRUE(office.requests().empty());
}

TEST_F(FreshTill, TwoPollsOfOneApprovedCodeSetTheTillUpOnce) {
  const Json code = begin();
  // The back office holds both polls until both have arrived, then approves each.
  std::atomic<int> arrived{0};
  // Holding the first poll until the second arrives makes sure that both have passed the check for
  // a known code before either is approved. Otherwise the second could be turned away early and
  // the race would not be tested.
  office.on("POST", kPoll, [&arrived](const testing_support::RecordedRequest&) {
    ++arrived;
    testing_support::eventually([&] { return arrived.load() >= 2; });
    return token_answer();
  });
  // Uses start() because call() would wait for the first answer, which cannot come until the
  // second poll is sent.
  const int first = start("poll_enrolment", {{"code", code}});
  const int second = start("poll_enrolment", {{"code", code}});
  std::vector<std::string> answers{answer(first), answer(second)};
  // Which poll wins is left open. Sorting puts the one beginning with "error" before the one
  // beginning with "ok", so the checks below hold either way.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(arrived.load(), 2);
  ASSERT_EQ(answers.size(), 2u);
  // The loser was approved by the back office as well, but the winner had finished the code by
  // then, so nothing is set up a second time.
  EXPECT_TRUE(answers[0].starts_with(R"(error {"code":"enrolment_unknown")")) << answers[0];
  EXPECT_TRUE(answers[1].starts_with(R"(ok {"status":"approved")")) << answers[1];
  EXPECT_EQ(state()["device"]["device_uuid"], kDeviceUuid);
}

// Two rules in one test: a till that could not start answers every setup command with the error of
// its start, but an argument that is wrong in itself is reported before that.
TEST_F(FreshTill, AFailedStartAnswersItsErrorUnlessAnArgumentIsWrongFirst) {
  plugin.reset();
  fs::create_directories(data.path() / "dev-1");
  // Names a current device whose folder is empty, so the start finds a device but not its data.
  // The stream is a temporary and closes at the end of this line, so the name is written before
  // the plugin reads it.
  std::ofstream(data.path() / "current-device") << "dev-1";
  // The setup itself still succeeds, as start_plugin() checks; the failed start is kept and comes
  // out through the commands.
  start_plugin();
  const Json code = {{"user_code", "U"},     {"verification_uri", "https://bo.example/a"},
                     {"expires_at", 1},      {"interval_seconds", 5},
                     {"device_code", "dc-1"}};
  const std::string start_error = R"(error {"code":"must_set_up_again")";
  // The pairs to compare are the two begin_enrolment calls: the https address gets the start
  // error, the http address its own refusal. The same holds for poll_enrolment with and without
  // its code.
  const struct {
    const char* command;
    Json args;
    std::string answer;  // how the answer begins
  } cases[] = {
      {"begin_enrolment", {{"apiBaseUrl", office.base_url()}}, start_error},
      {"begin_enrolment", {{"apiBaseUrl", "http://bo.example"}}, kInsecure},
      {"begin_enrolment", {{"apiBaseUrl", 7}}, R"(error "invalid args `apiBaseUrl` for command `begin_enrolment`: )"},
      {"poll_enrolment", {{"code", code}}, start_error},
      {"poll_enrolment", Json::object(),
       R"(error "invalid args `code` for command `poll_enrolment`: command poll_enrolment missing required key code")"},
      {"bootstrap", Json::object(), start_error},
      {"complete_setup", Json::object(), start_error},
      {"state", Json::object(), start_error},
  };
  for (const auto& c : cases) {
    const std::string answered = call(c.command, c.args);
    EXPECT_TRUE(answered.starts_with(c.answer)) << c.command << " " << c.args.dump() << " -> " << answered;
  }
  EXPECT_TRUE(office.requests().empty());
}

TEST_F(FreshTill, StateOfAFreshFolder) {
  // The whole text fixes the field order and the value of each mark before enrolment. The schema
  // version is asked from the program because it rises with new migrations, and without a device
  // the newest known one is reported.
  EXPECT_EQ(call("state"),
            R"(ok {"enrolled":false,"database":"not_open","migration_pending":false,"damaged_detail":null,)"
            R"("device":null,"bootstrapped":false,"revoked":false,"wipe_requested":false,"outbox_depth":0,)"
            R"("open_shift_uuid":null,"schema_version":)" +
                std::to_string(till::newest_schema_version()) +
                R"(,"app_version":"1.10.0","last_successful_sync_at":null,"clock_offset_ms":null,"online":false,)"
                R"("offline_since":null,"min_app_version":null,"update_required":false})");
}

TEST_F(FreshTill, BootstrapSendsEveryPageBeforeItsAnswer) {
  enrol();
  serve_customers_in_two_pages();
  // Started and awaited in two steps because the number of the call is needed to find its answer
  // in the log.
  const int id = start("bootstrap");
  EXPECT_EQ(answer(id), "ok null");
  std::vector<std::string> seen;
  // The log also holds the answers of the enrolment, so just the progress events and this call's
  // answer are kept, in the order they came.
  for (const auto& line : log())
    if (line.starts_with("vorlek://bootstrap-progress ") || line.starts_with("answer " + std::to_string(id)))
      seen.push_back(line);
  // Received grows from 2 to 3 of the 3 expected, one event a page. Customers are the one kind
  // served, so the totals equal the figures of the kind. The answer stands last: the screens have
  // seen the full count before the call ends.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(vorlek://bootstrap-progress {"entity":"customer","received":2,"expected":3,"pages":1,)"
                      R"("total_received":2,"total_expected":3})",
                      R"(vorlek://bootstrap-progress {"entity":"customer","received":3,"expected":3,"pages":2,)"
                      R"("total_received":3,"total_expected":3})",
                      "answer " + std::to_string(id) + " ok null"}));
  EXPECT_EQ(state()["bootstrapped"], true);
}

TEST_F(FreshTill, BootstrapCalledAgainAfterAFailureGoesOnFromTheStoredPages) {
  enrol();
  serve_customers_in_two_pages();
  // Replaces the customer pages: the first is served as usual, and the request that goes on after
  // cust-2 fails with 503. The first page is stored by then.
  office.on("GET", kCustomers, [](const testing_support::RecordedRequest& r) {
    return r.query.find("after=cust-2") != std::string::npos ? FakeResponse::json(503, "down")
                                                              : customer_page(1, 2, true);
  });
  const std::string failed = call("bootstrap");
  EXPECT_TRUE(failed.starts_with(R"(error {"code":"server_error")")) << failed;
  EXPECT_EQ(state()["bootstrapped"], false);

  serve_customers_in_two_pages();
  // Leaves just the requests of the second run for the count below.
  office.clear_requests();
  EXPECT_EQ(call("bootstrap"), "ok null");
  std::vector<std::string> queries;
  for (const auto& r : office.requests_to(kCustomers)) queries.push_back(r.query);
  // One request means that the first page was not fetched again; its query shows that it went on
  // after the last stored customer.
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_NE(queries[0].find("after=cust-2"), std::string::npos) << queries[0];
  EXPECT_EQ(state()["bootstrapped"], true);
}

TEST_F(FreshTill, BootstrapWithoutADeviceAnswersNotEnrolled) {
  const std::string answered = call("bootstrap");
  EXPECT_TRUE(answered.starts_with(R"(error {"code":"not_enrolled")")) << answered;
  EXPECT_TRUE(office.requests().empty());
}

TEST_F(FreshTill, StateReadsTheLinkAndVersionMarks) {
  enrol();
  // Just the exact text 1 counts as online; "true" and "01" do not. The offline time must be a
  // whole number, so "soon" and "12.5" become null while "-5" is taken. Versions are compared part
  // by part as numbers: 1.2 is older than 1.10.0 although it sorts after it as text, an equal
  // version needs no update, and 2 is newer without its other parts.
  const struct {
    const char* online;
    const char* offline_since;
    const char* min_app_version;
    bool expect_online;
    Json expect_offline_since;
    bool update_required;
  } cases[] = {
      {"1", "1700000000000", "1.2", true, 1'700'000'000'000, false},
      {"true", "soon", "1.10.1", false, nullptr, true},
      {"01", "12.5", "1.10.0", false, nullptr, false},
      {"0", "-5", "2", false, -5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.online);
    // Written while the till runs; the state must pick the new marks up without a restart.
    set_local("sync.online", c.online);
    set_local("sync.offline_since", c.offline_since);
    set_min_app_version(c.min_app_version);
    const Json status = state();
    EXPECT_EQ(status["online"], c.expect_online);
    EXPECT_EQ(status["offline_since"], c.expect_offline_since);
    EXPECT_EQ(status["min_app_version"], c.min_app_version);
    EXPECT_EQ(status["update_required"], c.update_required);
  }
}

TEST_F(FreshTill, CompleteSetupStampsOnceAndAnswersThePreferences) {
  // The steps of setup are checked in order: without a device the command is refused as
  // not_enrolled, after enrolling as not_bootstrapped, and it succeeds once the download is done.
  const std::string before = call("complete_setup");
  EXPECT_TRUE(before.starts_with(R"(error {"code":"not_enrolled")")) << before;
  enrol();
  const std::string undownloaded = call("complete_setup");
  EXPECT_TRUE(undownloaded.starts_with(R"(error {"code":"not_bootstrapped")")) << undownloaded;
  serve_customers_in_two_pages();
  ASSERT_EQ(call("bootstrap"), "ok null");
  // Nobody has set a preference on this till, so these are the defaults, with the scanner values
  // the scan classification falls back on.
  EXPECT_EQ(call("complete_setup"),
            R"(ok {"theme":"light","text_size":100,"scanner_suffix":"enter","scanner_max_gap_ms":30,)"
            R"("scanner_min_length":6,"inactivity_minutes":10,"full_screen":true,"update_channel":"stable",)"
            R"("setup_completed":true})");
  auto device = core()->opened();
  ASSERT_TRUE(device.has_value());
  // Reads the time of completion straight from the settings, as the answer carries just true or
  // false. A missing setting reads as empty text, which the first check below rejects.
  const auto stamp = [&] {
    auto read = (*device)->database().read([](db::Connection& conn) -> std::expected<std::string, errors::PosError> {
      auto value = repo::local_settings::get(conn, "setup.completed_at");
      if (!value) return std::unexpected(errors::PosError::from_db_error(std::move(value.error())));
      return value->value_or("");
    });
    return read.value_or("unreadable");
  };
  const std::string first = stamp();
  EXPECT_FALSE(first.empty());
  // Lets the clock move on, so that a second stamp would differ from the first and be noticed.
  std::this_thread::sleep_for(3ms);
  // Calling it again is no error and gives the same final mark, but the time first stored must
  // stay.
  EXPECT_TRUE(call("complete_setup").ends_with(R"("setup_completed":true})"));
  EXPECT_EQ(stamp(), first);
}

}  // namespace

}  // namespace setup_commands_test
