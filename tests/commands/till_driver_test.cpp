// The headless driver as a program: lines in, lines out, on a temporary data folder with the workers off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/commands/driver_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace till_driver_test {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using testing_support::DriverRun;

// Runs the driver on `data` with the lines as its whole input and the memory secret store.
DriverRun run_driver(const fs::path& data, const std::vector<std::string>& input,
                     const testing_support::TempDir& work, const std::vector<std::string>& options = {}) {
  // read_options assigns each option as it meets it, so of two --secret-backend values the later
  // wins. The test's own options are therefore added after this one.
  std::vector<std::string> all = {"--secret-backend", "2"};
  all.insert(all.end(), options.begin(), options.end());
  return testing_support::run_driver_once(data, input, work.path(), all);
}

// The answer lines by id (as compact JSON text); other lines are kept apart.
std::map<std::string, std::vector<std::string>> answers_by_id(const DriverRun& run, std::vector<std::string>& others) {
  // The key is the id as dumped: the number 1 gives 1, the text a gives "a" with its quotes, and a
  // missing or unusable request gives null, so the kinds cannot collide. Lines with the same id
  // keep the order in which they were written.
  std::map<std::string, std::vector<std::string>> by_id;
  for (const auto& line : run.lines) {
    // parse throws on text that is not JSON, so a stray log line on stdout fails the test instead
    // of being passed over.
    const Json value = Json::parse(line);
    if (value.contains("id"))
      by_id[value["id"].dump()].push_back(line);
    else
      others.push_back(line);
  }
  return by_id;
}

// Nine lines go in and eight answers come out. Lines the driver can read answer under their own
// id, and the rest share the id null.
TEST(TillDriver, AnswersEachLineOnceByItsIdAndEndsWithTheInput) {
  testing_support::TempDir data;
  testing_support::TempDir work;
  const DriverRun run = run_driver(data.path(),
                                   {R"({"id":1,"cmd":"state","args":{}})",
                                    R"({"id":2,"cmd":"add_to_waitlists","args":{}})",
                                    "not json", R"({"id":"a","cmd":"Complete_sale","args":{}})", "[1]",
                                    R"({"id":3,"cmd":"state","args":null})", R"({"id":4,"cmd":7})", "",
                                    R"({"id":5,"cmd":"state"})"},
                                   work);
  ASSERT_EQ(run.exit_code, 0) << run.log;
  std::vector<std::string> others;
  const auto by_id = answers_by_id(run, others);
  EXPECT_TRUE(others.empty());

  // Calls 1, 3 and 5 give args as an empty object, as null and not at all. read_request turns all
  // three into an empty object, so the answers must start alike. Only the start is compared, as
  // more members follow.
  for (const std::string id : {"1", "3", "5"}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(by_id.at(id).size(), 1u);
    EXPECT_TRUE(by_id.at(id)[0].starts_with(R"({"id":)" + id + R"(,"ok":{"enrolled":false,"database":"not_open")"))
        << by_id.at(id)[0];
  }
  // A name the plugin does not know makes invoke_handler return false, and the driver then rejects
  // with a plain text rather than an object with a code.
  EXPECT_EQ(by_id.at("2"), std::vector<std::string>{R"({"id":2,"error":"Command add_to_waitlists not found"})"});
  EXPECT_EQ(by_id.at("\"a\""), std::vector<std::string>{R"({"id":"a","error":"Command Complete_sale not found"})"});
  // The unreadable lines: not JSON, not an object, a command name that is no text; the blank one is skipped.
  ASSERT_EQ(by_id.at("null").size(), 3u);
  // The three refusals can be checked by position: the main thread queues them as it reads the
  // lines, and one writer thread prints the queue in order. Here the n could begin null, so the
  // text fails at its second letter.
  EXPECT_EQ(by_id.at("null")[0], R"({"id":null,"error":"expected ident at line 1 column 2"})");
  EXPECT_EQ(by_id.at("null")[1], R"({"id":null,"error":"a line must be a JSON object"})");
  // This is the line with id 4. A request that fails to read answers with id null even when its id
  // was good, so there is no entry for 4.
  EXPECT_EQ(by_id.at("null")[2], R"({"id":null,"error":"\"cmd\" must be a text"})");
  // The six keys are 1, 2, 3, 5, "a" and null.
  EXPECT_EQ(by_id.size(), 6u);
}

TEST(TillDriver, AFailedStartAnswersEveryCallWithTheSameError) {
  testing_support::TempDir data;
  testing_support::TempDir work;
  // current-device names a device folder that exists but is empty. The temporary stream closes at
  // the end of its statement, so the name is on disk before the driver starts.
  fs::create_directories(data.path() / "dev-1");
  std::ofstream(data.path() / "current-device") << "dev-1";
  const DriverRun run =
      run_driver(data.path(), {R"({"id":1,"cmd":"state","args":{}})", R"({"id":2,"cmd":"state","args":{}})"}, work);
  // Data that cannot be opened does not fail the plugin's setup, which would exit with 1. The
  // driver keeps running and each call gets the error.
  ASSERT_EQ(run.exit_code, 0) << run.log;
  EXPECT_NE(run.log.find("the till could not open its data error="), std::string::npos) << run.log;
  ASSERT_EQ(run.lines.size(), 2u);
  // Calls may be answered in either order, so the errors are collected by id before they are
  // compared.
  std::map<int, Json> errors;
  for (const auto& line : run.lines) {
    const Json value = Json::parse(line);
    errors[value["id"].get<int>()] = value["error"];
  }
  EXPECT_EQ(errors.at(1)["code"], "must_set_up_again");
  EXPECT_EQ(errors.at(1), errors.at(2));
  // Json sorts the keys of a parsed object, so the order of the members can only be checked on the
  // raw line.
  EXPECT_NE(run.lines[0].find(R"("error":{"code":"must_set_up_again","detail":{)"), std::string::npos)
      << run.lines[0];
}

// The parsed line keeps one of two equal keys; the record argument is read from the line's own text.
TEST(TillDriver, ARecordArgumentWithAKeyGivenTwiceIsRefused) {
  testing_support::TempDir data;
  testing_support::TempDir work;
  const std::string session =
      R"({"session_uuid":"s","staff_uuid":"u","staff_name":"A","role":"cashier","permissions":[],)"
      R"("started_at":1,"signed_in_offline":false})";
  // Call 1 repeats "kind" inside `input`. Call 2 has two "args" members, the first with a session
  // and the second without, and puts "cmd" last to show that the order of members does not matter.
  const DriverRun run = run_driver(
      data.path(),
      {R"({"id":1,"cmd":"record_cash_event","args":{"session":)" + session +
           R"(,"input":{"kind":"drop","kind":"drop","amount_cents":1}}})",
       R"({"id":2,"args":{"session":)" + session + R"(,"count":{"counted_cash_cents":1,"counted_cash_cents":1}},)"
       R"("args":{"count":[1]},"cmd":"close_shift"})"},
      work);
  ASSERT_EQ(run.exit_code, 0) << run.log;
  std::vector<std::string> others;
  const auto by_id = answers_by_id(run, others);
  // The column counts from the start of the `input` value, not of the line: its second "kind" ends
  // at column 21.
  EXPECT_EQ(by_id.at("1"), std::vector<std::string>{
                               R"({"id":1,"error":"invalid args `input` for command `record_cash_event`: duplicate )"
                               R"(field `kind` at line 1 column 22"})"});
  // Of two "args" the last counts, as in the parsed line.
  EXPECT_EQ(by_id.at("2"), std::vector<std::string>{
                               R"({"id":2,"error":"invalid args `session` for command `close_shift`: command )"
                               R"(close_shift missing required key session"})"});
}

// The store hub's commands: only with --fake-hub, and only once it is started.
TEST(TillDriver, RunsTheStoreHubOnRequestAndStoresTicketsOnIt) {
  testing_support::TempDir data;
  testing_support::TempDir work;
  const std::vector<std::string> input = {
      R"({"id":1,"cmd":"fake_hub_store","args":{}})",
      R"({"id":2,"cmd":"fake_hub_start","args":{"stations":[{"uuid":"st-grill","name":"Grill","screenDevice":"till-s"}]}})",
      R"({"id":3,"cmd":"fake_hub_store","args":{"sender":"till-1","ticket":{"uuid":"t-1","sale_uuid":"sale-1",)"
      R"("station_uuid":"st-grill","station_name":"Grill","kind":"order","place":"Table 4","waiter_name":"A",)"
      R"("sent_at":1,"lines":[{"line_uuid":"l-1","name":"Chips","quantity":"1"}]}}})",
      R"({"id":4,"cmd":"fake_hub_action","args":{"action":"eat","device":"till-s","ticketUuid":"t-1"}})",
      R"({"id":5,"cmd":"fake_hub_action","args":{"action":"bump","device":"till-s","ticketUuid":"t-1"}})",
      R"({"id":6,"cmd":"fake_hub_refuse","args":{}})",
      R"({"id":7,"cmd":"fake_hub_accept","args":{}})"};
  // Without the option no hub exists, so the command goes on to the plugin, which does not know
  // it. With the option the same line reaches the hub and gets the hub's own refusal, which tells
  // the two cases apart.
  const DriverRun plain = run_driver(data.path(), {input[0]}, work);
  EXPECT_EQ(plain.lines, std::vector<std::string>{R"({"id":1,"error":"Command fake_hub_store not found"})"});

  // The driver answers a hub command before it reads the next line, so the start in call 2 is
  // complete when call 3 stores its ticket.
  const DriverRun run = run_driver(data.path(), input, work, {"--fake-hub"});
  ASSERT_EQ(run.exit_code, 0) << run.log;
  std::vector<std::string> others;
  const auto by_id = answers_by_id(run, others);
  const auto answer = [&](const char* id) { return Json::parse(by_id.at(id).at(0)); };
  EXPECT_EQ(answer("1")["error"], "the hub is not started");
  const Json started = answer("2")["ok"];
  // The port and the secret differ from what a test could know beforehand, so only their form is
  // checked.
  EXPECT_TRUE(started["address"].get<std::string>().starts_with("127.0.0.1:")) << started;
  EXPECT_EQ(started["fingerprint"].get<std::string>().size(), 64u);
  EXPECT_FALSE(started["lanSecret"].get<std::string>().empty());
  EXPECT_EQ(answer("3")["ok"]["uuid"], "t-1");
  EXPECT_EQ(answer("3")["ok"]["bumped_at"], nullptr);
  // A refused action leaves the ticket usable: the bump in call 5 still works and sets the time
  // that call 3 did not have.
  EXPECT_EQ(answer("4")["error"], "the action is ready, bump or recall");
  EXPECT_TRUE(answer("5")["ok"]["bumped_at"].is_number());
  EXPECT_EQ(answer("6")["ok"], nullptr);
  EXPECT_EQ(answer("7")["ok"], nullptr);
}

}  // namespace

}  // namespace till_driver_test
