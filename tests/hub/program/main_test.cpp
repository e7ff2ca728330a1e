// The hub program's one-shot subcommands as processes: "status", "enrol" against the fake back office,
// "bootstrap" with its saved tokens, and the log folder from the environment.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hub/program_main.hpp"
#include "till/schema_version.hpp"
#include "tests/hub/program/hub_folder.hpp"
#include "tests/hub/program/hub_process.hpp"
#include "tests/support/small_disk.hpp"

namespace main_test {
namespace {

using namespace hub_program_test;
using testing_support::FakeResponse;
using testing_support::RecordedRequest;

// The tests queue, serve and count requests by these same constants, so the path that is answered
// and the path that is checked cannot drift apart. The changes and open-tabs routes are spelled
// out where they are served, because no test here looks at their requests.
constexpr const char* START = "/api/v1/pos/enrolments";
constexpr const char* POLL = "/api/v1/pos/enrolments/token";
constexpr const char* BOOTSTRAP = "/api/v1/pos/bootstrap";
constexpr const char* BOOTSTRAP_CUSTOMERS = "/api/v1/pos/bootstrap/customer";

// The interval is a parameter because the tests pass 0 to keep the polling short. The user code
// and the verification address come back word for word in the prompt that the Enrol test expects,
// so change both together.
std::string start_answer(int interval) {
  return R"({"user_code":"WDJB-MJHT","device_code":"dc-77f1","verification_uri":"https://bo.example/activate",)"
         R"("verification_uri_complete":"https://bo.example/activate?code=WDJB-MJHT","expires_in":900,"interval":)" +
         std::to_string(interval) + "}";
}

// The device name is checked in two places: in the "Enrolled as" line of the enrolment and as
// device_name in a later status report. The kind "hub" comes back there as the role.
std::string token_answer() {
  return R"({"access_token":"tok-new-91b2","token_type":"Bearer","expires_at":"2030-01-01T03:00:00+03:00",)"
         R"("device":{"uuid":"0b7e5c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b","name":"Back office hub","code":"H1","kind":"hub",)"
         R"("branch_uuid":"9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d","receipt_prefix":"NRB1-H"}})";
}

// Waiting, denial and expiry are all sent with status 400, so the program can tell "ask again"
// from a final refusal only by the code in the body.
FakeResponse poll_error(const std::string& code) { return FakeResponse::json(400, R"({"error":")" + code + R"("})"); }

// The first-download routes, answering only the tokens given.
void serve_first_download(testing_support::FakeBackOffice& office, std::vector<std::string> accepted) {
  // Turns a fixed answer into a handler that checks the token first. The handler copies both the
  // token list and the answer, since it is called while the hub process runs, long after this
  // function has returned.
  auto guard = [accepted](FakeResponse ok) {
    return [accepted, ok](const RecordedRequest& r) {
      const auto auth = r.header("Authorization").value_or("");
      // The whole header is compared, so a token without "Bearer " does not count. With an empty
      // list the loop has no turn and each guarded route answers 401, which is how a test has
      // every saved token refused.
      for (const auto& t : accepted)
        if (auth == "Bearer " + t) return ok;
      return FakeResponse::json(401, R"({"error":"unauthenticated"})");
    };
  };
  office.on("GET", "/api/v1/pos/changes",
            guard(FakeResponse::json(200, R"({"changes":[],"next_since":0,"has_more":false})")));
  office.on("GET", "/api/v1/pos/tabs/open", guard(FakeResponse::json(200, R"({"data":[]})")));
  // The count of 2 must agree with the two customer records served below: the bootstrap test
  // expects the progress line "customer 2/2", and has_more false makes that one page the whole
  // entity.
  office.on("GET", BOOTSTRAP,
            guard(FakeResponse::json(200, R"({"snapshot_seq":5,"entities":[{"entity":"customer","count":2}]})")));
  office.on("GET", BOOTSTRAP_CUSTOMERS,
            guard(FakeResponse::json(200, R"({"entity":"customer","records":[)"
                                          R"({"uuid":"cust-1","phone":"0710000001","name":"Guest"},)"
                                          R"({"uuid":"cust-2","phone":"0710000002","name":"Guest"}],"has_more":false})")));
}

// Lists the tokens in the order of the recorded requests, cutting the seven characters of "Bearer
// " from each header. A request without the header gives an empty string, on which substr(7)
// throws, so it ends the test rather than passing as an empty token.
std::vector<std::string> bearer_tokens(const testing_support::FakeBackOffice& office, const std::string& path) {
  std::vector<std::string> out;
  for (const auto& r : office.requests_to(path)) out.push_back(r.header("Authorization").value_or("").substr(7));
  return out;
}

// The output is compared as one text because the order of the members and the two-space indent are
// part of what is promised, and a parsed comparison would lose both. The schema version is asked
// from the till code and so follows new migrations; the app version is a literal to be changed by
// hand.
TEST(Status, ANeverEnrolledHubReportsEveryMemberInOrderAsPrettyJson) {
  HubFolder hub;
  const Ran ran = run_hub_program({"status", "--data", hub.data.string()});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out,
            "{\n"
            "  \"enrolled\": false,\n"
            "  \"database\": \"not_open\",\n"
            "  \"migration_pending\": false,\n"
            "  \"damaged_detail\": null,\n"
            "  \"device\": null,\n"
            "  \"bootstrapped\": false,\n"
            "  \"revoked\": false,\n"
            "  \"wipe_requested\": false,\n"
            "  \"outbox_depth\": 0,\n"
            "  \"open_shift_uuid\": null,\n"
            "  \"schema_version\": " +
                std::to_string(till::newest_schema_version()) +
                ",\n"
            "  \"app_version\": \"0.4.0\",\n"
            "  \"last_successful_sync_at\": null,\n"
            "  \"clock_offset_ms\": null,\n"
            "  \"online\": false,\n"
            "  \"offline_since\": null,\n"
            "  \"min_app_version\": null,\n"
            "  \"update_required\": false\n"
            "}\n");
}

TEST(Status, AnEnrolledHubNamesItsDeviceOneLevelFurtherIn) {
  HubFolder hub;
  hub.enrol();
  // Tests that prepare the folder through `hub` call release() after their last change and before
  // a process starts on that folder. Keep this order when adding a step.
  hub.release();
  const Ran ran = run_hub_program({"--data", hub.data.string(), "status"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  // ordered_json keeps the members as they were printed. The plain nlohmann::json sorts them by
  // name, and the list of keys below would then say nothing about the program's own order.
  const auto report = nlohmann::ordered_json::parse(ran.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : report["device"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"device_uuid", "device_code", "device_name", "branch_uuid", "branch_code",
                                            "branch_name", "tenant_name", "role", "receipt_prefix", "api_base_url"}));
  EXPECT_EQ(report["device"]["role"], "hub");
  EXPECT_EQ(report["database"], "healthy");
  // The parsed report cannot show indentation, so the raw text is searched: four spaces before the
  // nested members, and two before the brace that closes them.
  EXPECT_NE(ran.out.find("\n  \"device\": {\n    \"device_uuid\": \""), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\n  },\n  \"bootstrapped\": true,"), std::string::npos) << ran.out;
}

// The hub's store on an ext4 of its own filled to the last byte: the core does not start and says why, with
// no signal and no damaged store; with room again the same store opens healthy.
TEST(Status, OnAFullDiskTheHubDoesNotStartAndSaysTheDiskIsFull) {
  testing_support::SmallDisk disk;
  // A machine that cannot give the test a file system of its own skips it, since a failure would
  // say nothing about the hub.
  if (!disk.unavailable().empty()) GTEST_SKIP() << "no file system of the test's own: " << disk.unavailable();
  HubFolder hub;
  fs::create_directory(disk.root() / "hub-data");
  // The hub's data folder is a link into the small disk, so filling that disk starves the store
  // and leaves the rest of the machine alone. The link has to exist before enrol(), or the store
  // would be created outside the small disk.
  fs::create_directory_symlink(disk.root() / "hub-data", hub.data);
  hub.enrol();
  hub.release();
  // This is the shared-memory index that SQLite keeps beside a database in WAL mode. The second
  // round leaves one behind as a crashed start would, so that the program meets an existing index
  // as well.
  const fs::path index = hub.data / HUB_UUID / "till.db-shm";
  for (const bool crashed_before : {false, true}) {
    SCOPED_TRACE(crashed_before ? "after a start that crashed" : "stopped cleanly");
    // Room is made first because the second round has to write the index file; the disk is then
    // filled again, so the program finds no space in either round.
    disk.unfill();
    if (crashed_before) testing_support::write_crashed_start_index(index);
    disk.fill();
    const Ran ran = run_hub_program({"status", "--data", hub.data.string()});
    // Exit code 1 is the program's own ending. Writing to a mapped file without disk space can
    // raise SIGBUS, which on Linux would show here as 128 + 7 = 135.
    EXPECT_EQ(ran.code, 1) << ran.err;
    EXPECT_EQ(ran.err, "disk_full: the disk takes no more: no space, inode or quota is left\n");
    EXPECT_EQ(ran.out, "");
  }
  disk.unfill();
  const Ran ran = run_hub_program({"status", "--data", hub.data.string()});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(nlohmann::json::parse(ran.out)["database"], "healthy");
}

TEST(LogFolder, EverySubcommandLogsInTheFolderTheEnvironmentNames) {
  HubFolder hub;
  hub.enrol({"token-pending", "token-current", std::nullopt}, false);
  hub.release();
  serve_first_download(hub.office, {"token-current"});
  // The exit codes are ignored because two of the commands are meant to fail: `enrol` gets an
  // address that is not HTTPS, and port 70000 lies above the highest port, 65535. Commands that
  // fail early must log in the right folder too.
  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"bootstrap"}, {"enrol", "--server", "http://bo.example"}, {"run", "--port", "70000"}};
  for (const auto& words : commands) {
    std::vector<std::string> args = words;
    args.insert(args.end(), {"--data", hub.data.string()});
    (void)run_hub_program(args);
  }
  // Bootstrap writes this line when the pending token is refused. Finding it proves that logging
  // took place, so the search below cannot pass merely because nothing was logged at all.
  EXPECT_NE(hub.log_text().find("the server refused a device token role=pending"), std::string::npos);
  std::error_code ec;
  // The error_code forms end the walk quietly when a folder cannot be read, where the plain forms
  // would throw. One walk after the four commands covers them together.
  for (auto it = fs::recursive_directory_iterator(hub.data, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    EXPECT_FALSE(it->path().filename().string().starts_with("till-")) << "a log file in the data folder: " << it->path();
}

TEST(Enrol, OnePromptThenAPollEachIntervalUntilTheBackOfficeDecides) {
  // Each row is one whole enrolment: the poll answers in the order they are given, the last of
  // which decides it, and then the exit code and the texts that must follow.
  const struct {
    std::vector<FakeResponse> polls;
    int code;
    std::string out_after_prompt;
    std::string err;
  } cases[] = {
      {{poll_error("authorization_pending"), FakeResponse::json(200, token_answer())}, 0, "Enrolled as Back office hub\n",
       ""},
      {{poll_error("access_denied")}, 1, "", "the enrolment was denied\n"},
      {{poll_error("expired_token")}, 1, "", "the code expired; start again\n"},
  };
  for (const auto& c : cases) {
    // A fresh folder and back office for each row keep the recorded requests apart, so the counts
    // below belong to this row alone.
    HubFolder hub;
    hub.office.queue("POST", START, FakeResponse::json(200, start_answer(0)));
    for (const auto& answer : c.polls) hub.office.queue("POST", POLL, answer);
    const auto began = std::chrono::steady_clock::now();
    const Ran ran = run_hub_program({"enrol", "--server", hub.office.base_url(), "--data", hub.data.string()});
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(ran.code, c.code) << ran.err;
    // The whole of stdout is compared, so the first row also shows that an "authorization_pending"
    // answer prints nothing and does not repeat the prompt.
    EXPECT_EQ(ran.out, "Enter this code at https://bo.example/activate: WDJB-MJHT\n" + c.out_after_prompt);
    EXPECT_EQ(ran.err, c.err);
    const auto polls = hub.office.requests_to(POLL);
    // The number of queued answers serves as the expected number of polls and as the least
    // duration in seconds: two polls need at least 2 s, one poll at least 1 s. The measured time
    // includes starting the process, so only a lower bound can be checked.
    EXPECT_EQ(polls.size(), c.polls.size());
    // An interval of 0 counts as one second before every poll.
    EXPECT_GE(took, std::chrono::seconds(c.polls.size()));
    const auto started = hub.office.requests_to(START);
    // One start request means that polling never asked for a second code. It is an ASSERT because
    // the next line reads the first element.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(started[0].body)["kind"], "hub");
  }
}

// The status comes from a second process, so the enrolment can reach it only through the folder on
// disk.
TEST(Enrol, AnApprovedHubIsStoredForTheNextSubcommand) {
  HubFolder hub;
  hub.office.queue("POST", START, FakeResponse::json(200, start_answer(0)));
  hub.office.queue("POST", POLL, FakeResponse::json(200, token_answer()));
  ASSERT_EQ(run_hub_program({"enrol", "--server", hub.office.base_url(), "--data", hub.data.string()}).code, 0);
  const Ran status = run_hub_program({"status", "--data", hub.data.string()});
  ASSERT_EQ(status.code, 0) << status.err;
  const auto report = nlohmann::json::parse(status.out);
  EXPECT_EQ(report["enrolled"], true);
  EXPECT_EQ(report["device"]["device_name"], "Back office hub");
  EXPECT_EQ(report["device"]["role"], "hub");
}

TEST(Enrol, AnAddressThatIsNotHttpsEndsWithTheCoresMessage) {
  HubFolder hub;
  const Ran ran = run_hub_program({"enrol", "--server", "http://bo.example/api/v1", "--data", hub.data.string()});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out, "");
  // This check is needed beside the next one. For an empty text find() gives npos and size() - 1
  // wraps round to the same value, so the single-line check alone would accept a missing message.
  EXPECT_FALSE(ran.err.empty());
  EXPECT_EQ(ran.err.find('\n'), ran.err.size() - 1) << ran.err;
}

TEST(Bootstrap, ANeverEnrolledHubIsNotSetUp) {
  HubFolder hub;
  const Ran ran = run_hub_program({"bootstrap", "--data", hub.data.string()});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "this till is not set up yet\n");
}

// Tokens are given as pending, current, previous, and an absent one is skipped. In the second row
// the current token is refused and the previous one accepted, so two are tried, one role is warned
// about, and "token-previous" ends up as the saved access token.
TEST(Bootstrap, TriesTheSavedTokensInTurnAndKeepsTheOneThatWorked) {
  const struct {
    Tokens tokens;
    std::vector<std::string> accepted;
    std::vector<std::string> tried;
    std::vector<std::string> refused_roles;
    std::string current_after;
  } cases[] = {
      {{"token-pending", "token-current", std::nullopt}, {"token-current"}, {"token-pending", "token-current"},
       {"pending"}, "token-current"},
      {{std::nullopt, "token-current", "token-previous"}, {"token-previous"}, {"token-current", "token-previous"},
       {"current"}, "token-previous"},
      {{std::nullopt, "token-current", std::nullopt}, {"token-current"}, {"token-current"}, {}, "token-current"},
  };
  for (const auto& c : cases) {
    HubFolder hub;
    hub.enrol(c.tokens, false);
    hub.release();
    serve_first_download(hub.office, c.accepted);
    const Ran ran = run_hub_program({"bootstrap", "--data", hub.data.string()});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, "customer 2/2\n");
    EXPECT_EQ(ran.err, "");
    // The lists must match exactly, so this also shows that the search stops at the first accepted
    // token and that no token is tried twice on this route.
    EXPECT_EQ(bearer_tokens(hub.office, BOOTSTRAP), c.tried);
    const std::string log = hub.log_text();
    // All three roles are looked for, not just the refused ones, so that a warning about an
    // accepted or absent token is noticed too.
    for (const std::string role : {"pending", "current", "previous"}) {
      const bool refused = std::find(c.refused_roles.begin(), c.refused_roles.end(), role) != c.refused_roles.end();
      const std::string warning = "the server refused a device token role=" + role;
      const auto first = log.find(warning);
      EXPECT_EQ(first != std::string::npos, refused) << role;
      if (first != std::string::npos) {
        EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << "once: " << role;
      }
    }
    const auto saved = hub.secrets();
    ASSERT_TRUE(saved.access_token.has_value());
    EXPECT_EQ(std::string(saved.access_token->begin(), saved.access_token->end()), c.current_after);
    // One working token is enough: the rejected mark may be set only when all of them fail, as the
    // next test expects.
    EXPECT_FALSE(hub.setting("auth.token_rejected").has_value());
  }
}

TEST(Bootstrap, EveryTokenRefusedAsksToSetTheHubUpAgain) {
  HubFolder hub;
  hub.enrol({"token-pending", "token-current", "token-previous"}, false);
  hub.release();
  serve_first_download(hub.office, {});
  const Ran ran = run_hub_program({"bootstrap", "--data", hub.data.string()});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "the server no longer accepts this till's token; set the till up again\n");
  EXPECT_EQ(bearer_tokens(hub.office, BOOTSTRAP),
            (std::vector<std::string>{"token-pending", "token-current", "token-previous"}));
  EXPECT_TRUE(hub.setting("auth.token_rejected").has_value());
  EXPECT_NE(hub.log_text().find("till event event=token_rejected"), std::string::npos) << hub.log_text();
}

TEST(Arguments, TheServiceBodyTakesOnlyTheWordAfterAnExactDataOption) {
  // This variable stays set to the end of the test, yet the folders expected below come from
  // VORLEK_PROGRAM_DATA or the machine's default. It must influence neither default_data_dir() nor
  // the service's folder.
  testing_support::ScopedEnv data("VORLEK_HUB_DATA", "/srv/from-env");
  const fs::path fallback = hub_main::default_data_dir();
  // The last row holds two data options and the first one wins, giving "A". A "--data" at the end
  // has no word after it, and "--data=D" is not the exact word, so both fall back to the default
  // folder.
  const struct {
    std::vector<std::string> args;
    fs::path folder;
  } cases[] = {
      {{"vorlek-hub", "service", "run", "--data", "D"}, "D"},
      {{"vorlek-hub", "service", "run"}, fallback},
      {{"vorlek-hub", "service", "run", "--data"}, fallback},
      {{"vorlek-hub", "service", "run", "--data=D"}, fallback},
      {{"vorlek-hub", "--data", "A", "service", "run", "--data", "B"}, "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(hub_main::service_data_dir(c.args), c.folder) << c.args.size();
  {
    // The inner block destroys this setting before the next one for the same variable is made, so
    // the two never overlap.
    testing_support::ScopedEnv program_data("VORLEK_PROGRAM_DATA", "/srv/machine");
    EXPECT_EQ(hub_main::default_data_dir(), fs::path("/srv/machine/Vorlek/Hub"));
  }
  // On the machine itself it is the folder the service's unit runs on.
  testing_support::ScopedEnv machine("VORLEK_PROGRAM_DATA", "");
  EXPECT_EQ(hub_main::default_data_dir(), fs::path("/var/lib/vorlek-hub"));
}

}  // namespace
}  // namespace main_test
