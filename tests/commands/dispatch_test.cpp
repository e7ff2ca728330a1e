/*
 * Checks the path of a command from its name and payload to its answer: lookup in the registry,
 * reading of arguments, the run on the till core and the reply. Small handlers are registered
 * under real command names, because the registry takes no others, and the Dispatch fixture sets up
 * a plugin with them on a temporary folder. Answers gives each call a number and collects replies
 * from whichever thread they come, so a test makes a call first and then waits for its number.
 * Further tests compare the command table with a fixed list, run the registered commands on a core
 * that failed to start, and drive the runtime's stopping and finishing without a plugin.
 */
#include "commands/plugin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/call.hpp"
#include "commands/command_names.hpp"
#include "commands/core_slot.hpp"
#include "commands/runtime.hpp"
#include "core/events.hpp"
#include "records/staff_session.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace dispatch_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::eventually;

// The answers of the calls made through `invoke`, by call number: "ok <text>" or "error <JSON>".
class Answers {
 public:
  // Numbers run from 0 in the order of the calls, and some tests name them literally. The
  // callbacks hold `this`, so the object must outlive every reply made here. `command` is copied,
  // not moved, because the Invoke and its Reply both need it.
  commands::Invoke invoke(std::string command, nlohmann::json payload = nlohmann::json::object()) {
    // Taken without the lock, so calls have to be made from one thread; the replies may come from
    // others.
    const int id = next_++;
    return {command, std::move(payload),
            commands::Reply(
                command, [this, id](std::string text) { add(id, "ok " + text); },
                [this, id](nlohmann::json rejection) { add(id, "error " + rejection.dump()); })};
  }
  // The answer of call `id`, waiting up to five seconds; "" when none came.
  std::string of(int id) {
    std::unique_lock lock(mutex_);
    // The condition is tested before the wait too, so an answer that came earlier is returned at
    // once.
    changed_.wait_for(lock, 5s, [&] { return answers_.contains(id); });
    const auto found = answers_.find(id);
    return found == answers_.end() ? "" : found->second;
  }
  // How often call `id` was answered.
  int times(int id) {
    std::lock_guard lock(mutex_);
    // Indexing adds a zero for a number not answered yet, which is why this changes the map and
    // needs the lock. It does not wait, unlike of().
    return added_[id];
  }

 private:
  void add(int id, std::string answer) {
    {
      std::lock_guard lock(mutex_);
      // emplace keeps the first answer. A second answer to the same call leaves the text alone and
      // shows up in the count of times().
      answers_.emplace(id, std::move(answer));
      ++added_[id];
    }
    // Notified after the lock is released, so that a waiting of() can take the mutex right away.
    changed_.notify_all();
  }

  // Not covered by mutex_.
  int next_ = 0;
  std::mutex mutex_;  // guards answers_ and added_
  std::condition_variable changed_;
  std::map<int, std::string> answers_;
  std::map<int, int> added_;
};

// Atomic because the core operations raise it on the runtime's threads while the test reads it.
std::atomic<int> core_runs{0};
// Released by the test: a core operation that waits for a second one to run beside it.
std::atomic<int> running{0};

// A sale-like command: a session, an optional note, and a core operation that counts its runs.
void take_note(commands::Call call) {
  // When arg() yields nothing it has already answered the call with the refusal, so the handler
  // just returns. Answering again here would reply twice.
  auto session = call.arg<auth::Session>("session");
  if (!session) return;
  // A missing and a null note both give an empty inner optional and go on; a note of the wrong
  // type ends the call here.
  auto note = call.optional_arg<std::string>("note");
  if (!note) return;
  // The call is handed over with std::move and must not be used afterwards. The first function
  // gives the result on the core, the second turns it into the JSON text of the answer.
  std::move(call).run_on_core(
      [note = *note](till::Till&) -> std::expected<std::optional<std::string>, errors::PosError> {
        ++core_runs;
        return note;
      },
      [](const std::optional<std::string>& note) { return note ? nlohmann::json(*note).dump() : "\"none\""; });
}

// Answers only once a second call of it runs at the same time.
void wait_for_company(commands::Call call) {
  // Two calls have to be inside their core operations together to succeed. If the core ran one
  // operation at a time, the first would wait its five seconds out and answer DatabaseBusy.
  std::move(call).run_on_core([](till::Till&) -> std::expected<void, errors::PosError> {
    ++running;
    if (!eventually([] { return running.load() >= 2; }, 5s)) return std::unexpected(errors::kinds::DatabaseBusy{});
    return {};
  });
}

// Throws inside the core operation, after the handler has given its call away.
void throw_in_core(commands::Call call) {
  std::move(call).run_on_core([](till::Till&) -> std::expected<void, errors::PosError> {
    throw std::runtime_error("a broken invariant");
  });
}

// Throws in the handler itself, with the call neither answered nor passed on.
void throw_in_task(commands::Call) { throw std::logic_error("no handler body"); }

// Doesn't touch the core, which is what lets it answer even when the core failed to start.
void sum_at_once(commands::Call call) {
  auto total = call.arg<std::int64_t>("totalCents");
  if (!total) return;
  call.resolve(std::to_string(*total));
}

// The names only have to be in the command table; what the handlers do has nothing to do with
// them.
commands::Registry test_handlers() {
  commands::Registry registry;
  registry.add("complete_sale", take_note);
  registry.add("sync_now", wait_for_company);
  registry.add("void_sale", throw_in_core);
  registry.add("park_sale", throw_in_task);
  // Runs::in_call makes the handler run inside invoke_handler, on the caller's thread. The four
  // others take the default and run as tasks.
  registry.add("tender_progress", sum_at_once, commands::Runs::in_call);
  return registry;
}

// Holds the fields needed to read an auth::Session. With an argument that reads, a test gets past
// the argument check and reaches the core.
const nlohmann::json session = {
    {"session_uuid", "s-1"}, {"staff_uuid", "st-1"}, {"staff_name", "Amina"}, {"role", "cashier"},
    {"permissions", nlohmann::json::array()}, {"started_at", 1}, {"signed_in_offline", false}};
// The same for commands that take a manager's approval.
const nlohmann::json approval = {{"approval_uuid", "ap-1"}, {"manager_staff_uuid", "st-2"}, {"manager_name", "Otieno"},
                                 {"permission", "tenant.pos.devices.manage"}, {"approved_at", 1}};

// A plugin set up on a temporary data folder with the workers off, whose core started (no device yet)
// or failed to open the device named in "current-device" (a folder without saved secrets).
class Dispatch : public ::testing::Test {
 protected:
  // The files of a failed start have to be in place before setup() runs, since the core is opened
  // there. A test that calls this twice resets the plugin in between.
  void set_up(commands::Registry handlers, bool failed_start = false) {
    if (failed_start) {
      fs::create_directories(data.path() / "dev-1");
      std::ofstream(data.path() / "current-device") << "dev-1";
    }
    plugin = std::make_unique<commands::Plugin>(
        [](fs::path dir) {
          // Without workers and file logging, nothing but the test's own calls acts on the till or
          // the folder.
          till::HostConfig config;
          config.data_dir = std::move(dir);
          config.start_workers = false;
          config.file_logging = false;
          config.secret_backend = 2;
          return config;
        },
        std::move(handlers));
    const auto set = plugin->setup(shell());
    // Setup succeeds for a failed start as well: the error is kept in the core slot and given to
    // the commands later.
    ASSERT_TRUE(set.has_value()) << set.error();
  }

  // Both functions hold the fixture, so it has to outlive the plugin that is given this shell.
  commands::Shell shell() {
    return {[this]() -> std::expected<fs::path, std::string> { return data.path(); },
            [this](std::string_view channel, std::string payload) -> std::expected<void, std::string> {
              // The event may be sent from another thread than the test's, so the list is changed
              // under the lock.
              std::lock_guard lock(sent_mutex);
              sent.push_back(std::string(channel) + " " + payload);
              return {};
            }};
  }

  // Dispatches; the transport's own answer for a name without a handler.
  int call(std::string command, nlohmann::json payload = nlohmann::json::object()) {
    // Counts in step with the numbers Answers hands out. A test that calls answers.invoke() itself
    // puts the two out of step and can't use call() afterwards.
    const int id = next_id++;
    auto invoke = answers.invoke(command, std::move(payload));
    // false means that no handler took the name and the reply is still open. The fixture then
    // rejects it as the transport would, so of() gets an answer in this case too.
    if (!plugin->invoke_handler(invoke)) {
      EXPECT_FALSE(invoke.reply.answered());
      invoke.reply.reject(commands::not_found_text(invoke.command));
    }
    return id;
  }

  // The counters are globals shared by the tests of this program, so each test has to start them
  // at zero.
  void SetUp() override {
    core_runs = 0;
    running = 0;
  }

  testing_support::TempDir data;
  Answers answers;
  int next_id = 0;
  std::mutex sent_mutex;  // guards sent
  std::vector<std::string> sent;
  // Declared last and so destroyed first: the folder, the answers and the event list still exist
  // while the plugin shuts down and its last replies come in.
  std::unique_ptr<commands::Plugin> plugin;
};

TEST(CommandTable, HoldsTheSameNamesAsThePermissionList) {
  // Kept in alphabetical order, because the table is sorted before the two are compared. A new
  // command has to be entered at its sorted place, and the count below raised.
  const std::vector<std::string_view> permitted = {
      "add_to_tab", "add_to_waitlist", "all_items", "apply_birthday_treat", "back_on", "begin_enrolment",
      "bill_payment", "birthday_treat_for", "bootstrap", "categories", "category_items", "change_tab_details",
      "change_tab_line_quantity", "change_waiter", "check_connection", "classify_input", "clear_bill_payment",
      "clear_open_sale", "close_shift", "complete_exchange", "complete_sale", "complete_setup", "create_customer",
      "current_shift", "customer", "deposit_items", "diagnostics_bundle", "discard_parked_sale", "discover_printers",
      "dish_options", "dismiss_ticket", "find_customer", "find_sale_for_return", "hold_tab_for_payment", "hub_status",
      "item_images", "item_options", "keep_bills_fresh", "kitchen_board", "kitchen_bump", "kitchen_ready",
      "kitchen_recall", "kitchen_screen_stations", "leave_orphaned_lines", "leave_tab_unpaid", "local_preferences",
      "lock_till", "lookup_code", "mark_reservation_arrived", "mark_reservation_no_show", "mark_sold_out",
      "merge_tabs", "move_print_job", "move_tab", "mpesa_payments", "notify_waitlist_entry", "open_drawer",
      "open_exchange", "open_sale", "open_shift", "open_tab", "park_sale", "parked_sales", "pay_tab",
      "poll_enrolment", "preview_return", "price_cart", "price_tab", "print_bill", "print_job_status", "print_labels",
      "print_test_page", "printers", "quick_keys", "quick_sign_in_on", "read_scale_weight", "recall_sale",
      "recent_sales", "record_cart_cleared", "record_cash_event", "record_return", "record_walk_in", "refresh_tab",
      "refund_deposits", "refund_open_exchange", "release_mpesa_payment", "release_mutation", "release_tab_hold",
      "remember_hub", "remove_from_waitlist", "remove_printer", "remove_scale", "renew_tab_hold",
      "reopen_lines_as_new_bill", "reprint", "reprint_ticket", "request_sync", "resend_after_dependency",
      "reservations_view", "reserve_mpesa_payment", "resolve_tab_conflict", "restaurant_view",
      "restore_latest_backup", "retry_print_job", "retry_ticket", "riders", "sale_receipt", "save_bill_payment",
      "save_local_preferences", "save_open_sale", "save_printer", "save_scale", "saved_shift_count",
      "scale_barcode_formats", "scale_status", "scales", "screen_settings", "search_catalogue", "seat_reservation",
      "seat_waitlist_entry", "send_tab", "serial_ports", "set_tab_customer", "sign_in", "sign_in_with_pin",
      "sign_out", "sign_out_of_till", "split_tab", "staff_for_sign_in", "start_exchange", "state", "sync_now",
      "sync_problems", "sync_status", "system_check", "tab", "take_ready_notices", "tare_scale", "tender_progress",
      "test_cash_drawer", "test_scale", "till_lock", "unlock_quick_sign_in", "unlock_staff", "unlock_till",
      "unsynced_record_count", "verify_manager", "void_sale", "void_tab", "void_tab_line", "waitlist_view",
      "x_report", "zero_scale"};
  // A copy, since the table itself must not be reordered.
  std::vector<std::string_view> table(commands::command_names().begin(), commands::command_names().end());
  std::ranges::sort(table);
  EXPECT_EQ(table, permitted);
  // A set drops repeats, so a name entered twice in both lists would pass the comparison above but
  // fail here.
  EXPECT_EQ(std::set<std::string_view>(table.begin(), table.end()).size(), 153u);
}

// add() reports by its result whether the name was taken. A second handler for open_tab, a name
// outside the table and an empty name are all refused, which leaves one entry.
TEST(CommandTable, OnlyTableNamesTakeAHandlerAndEachOnlyOnce) {
  commands::Registry registry;
  EXPECT_TRUE(registry.add("open_tab", throw_in_task));
  EXPECT_FALSE(registry.add("open_tab", take_note));
  EXPECT_FALSE(registry.add("open_tabs", take_note));
  EXPECT_FALSE(registry.add("", take_note));
  EXPECT_EQ(registry.size(), 1u);

  // Every table name has its handler.
  const commands::Registry built = commands::registered_commands();
  for (const auto name : commands::command_names()) {
    ASSERT_NE(built.find(name), nullptr) << name;
    // tender_progress is left out of this check because it may answer within the call; the other
    // commands have to run as tasks, off the caller's thread.
    if (name != "tender_progress") {
      EXPECT_EQ(built.find(name)->runs, commands::Runs::as_task) << name;
    }
  }
}

TEST_F(Dispatch, OnlyTheWholeNameByteForByteStartsACommand) {
  set_up(test_handlers());
  const int sale = call("complete_sale", {{"session", session}, {"note", "table 4"}});
  EXPECT_EQ(answers.of(sale), "ok \"table 4\"");
  // Differences in case, blanks at either end and a mere beginning of the name must not match.
  // open_tab is a table name, but test_handlers() gives it no handler, so it counts as not found
  // too.
  for (const std::string name : {"Complete_sale", "complete_sale ", " complete_sale", "complete", "open_tab", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(answers.of(call(name)), "error " + nlohmann::json("Command " + name + " not found").dump());
  }
  // The one run is the correctly spelled call; a loose match would have raised the count.
  EXPECT_EQ(core_runs.load(), 1);
}

// The same refusals are expected with a started and with a failed core. If a handler looked at the
// core first, the second round would answer the start error instead of the bad argument.
TEST_F(Dispatch, ArgumentRefusalsComeBeforeTheCoreAlsoWhenItFailedToStart) {
  for (const bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "failed start" : "started");
    set_up(test_handlers(), failed);
    const struct {
      nlohmann::json payload;
      std::string answer;
    } cases[] = {
        {nlohmann::json::object(),
         "invalid args `session` for command `complete_sale`: command complete_sale missing required key session"},
        {{{"note", "x"}},
         "invalid args `session` for command `complete_sale`: command complete_sale missing required key session"},
        {{{"session", "x"}},
         "invalid args `session` for command `complete_sale`: invalid type: string \"x\", expected struct Session"},
        {{{"session", session}, {"note", 5}},
         "invalid args `note` for command `complete_sale`: invalid type: integer `5`, expected a string"},
        {nlohmann::json::array(),
         "invalid args `session` for command `complete_sale`: command complete_sale missing required key session"},
    };
    // The list payload is treated like an object without keys, so it is refused for its missing
    // session.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.payload.dump());
      EXPECT_EQ(answers.of(call("complete_sale", c.payload)), "error " + nlohmann::json(c.answer).dump());
    }
    EXPECT_EQ(core_runs.load(), 0);
    // The plugin goes first, so that nothing it holds open lies in the folder being cleared.
    plugin.reset();
    // In the first round neither path exists, which both removals accept without an error.
    fs::remove_all(data.path() / "dev-1");
    fs::remove(data.path() / "current-device");
  }
}

// Null has to be treated as absent, not refused as a wrong type: both calls answer "none", and the
// two runs show that both reached the core.
TEST_F(Dispatch, AnOptionalArgumentSentAsNullIsAbsent) {
  set_up(test_handlers());
  EXPECT_EQ(answers.of(call("complete_sale", {{"session", session}, {"note", nullptr}})), "ok \"none\"");
  EXPECT_EQ(answers.of(call("complete_sale", {{"session", session}})), "ok \"none\"");
  EXPECT_EQ(core_runs.load(), 2);
}

TEST_F(Dispatch, TwoCallsAtOnceAreBothAnswered) {
  set_up(test_handlers());
  // Each call's core operation waits for the other's to run: both answer only when they run side by side.
  const int first = call("sync_now");
  // Made before the first answer is waited for. Waiting first would leave the first call without
  // its partner until it gave up.
  const int second = call("sync_now");
  EXPECT_EQ(answers.of(first), "ok null");
  EXPECT_EQ(answers.of(second), "ok null");
}

// An exception must end one call, not the program or the thread that ran it. The message carries
// the text of the exception.
TEST_F(Dispatch, AFaultInATaskAnswersTaskFailedAndLaterCallsAreAnswered) {
  set_up(test_handlers());
  const std::string in_core = answers.of(call("void_sale"));
  EXPECT_EQ(in_core, R"(error {"code":"task_failed","detail":null,"message":)"
                     R"("the task of command `void_sale` broke off with an unexpected fault: a broken invariant"})");
  // Here the handler throws before it reaches the core, and the answer has the same form.
  EXPECT_EQ(answers.of(call("park_sale")),
            R"(error {"code":"task_failed","detail":null,"message":)"
            R"("the task of command `park_sale` broke off with an unexpected fault: no handler body"})");
  // Shows that the runtime still takes work after two faults.
  EXPECT_EQ(answers.of(call("complete_sale", {{"session", session}, {"note", "after"}})), "ok \"after\"");
  // Call 0 is void_sale. The fault must give one answer, with no second one when the abandoned
  // reply is dropped.
  EXPECT_EQ(answers.times(0), 1);
}

TEST_F(Dispatch, TenderProgressAnswersWithinTheCallAlsoWhenTheCoreFailed) {
  // The number serves twice: as the call number expected from Answers, and as the switch for a
  // failed start in the second round.
  for (const int id : {0, 1}) {
    set_up(test_handlers(), id == 1);
    auto invoke = answers.invoke("tender_progress", {{"totalCents", 1500}});
    ASSERT_TRUE(plugin->invoke_handler(invoke));
    // times() does not wait, so an answer sent from a task could come too late for this check.
    // That is why the test doesn't go through of() first.
    EXPECT_EQ(answers.times(id), 1);  // already when the dispatch returns
    plugin.reset();
  }
  EXPECT_EQ(answers.of(0), "ok 1500");
  EXPECT_EQ(answers.of(1), "ok 1500");
}

TEST_F(Dispatch, AFailedStartIsLoggedAndEveryCoreCommandAnswersItsErrorTheSameWay) {
  // Has to exist before set_up(), because the failure is logged during setup.
  testing_support::LogCapture log;
  set_up(commands::registered_commands(), true);
  EXPECT_NE(log.text().find("the till could not open its data error="), std::string::npos) << log.text();

  const commands::CoreSlot* slot = plugin->slot();
  ASSERT_NE(slot, nullptr);
  const auto stored = commands::core_from_state(*slot);
  ASSERT_FALSE(stored.has_value());
  // dev-1 is named as the current device but has no saved secrets, so the core asks for a new
  // setup instead of opening it.
  EXPECT_EQ(stored.error().code, "must_set_up_again");

  // A second registry to look names up in, since the first was moved into the plugin.
  const commands::Registry built = commands::registered_commands();
  // The expected answer is built from the error in the slot, so the test demands the same error
  // from the commands without repeating its wording.
  const std::string expected = "error " + stored.error().to_json().dump();
  // Arguments that read, for the commands that take some: a missing one would be answered first.
  const nlohmann::json cart = {{"lines", nlohmann::json::array()}};
  const nlohmann::json preferences = {
      {"theme", "light"},         {"text_size", 100},       {"scanner_suffix", "enter"},
      {"scanner_max_gap_ms", 30}, {"scanner_min_length", 6}, {"inactivity_minutes", 10},
      {"full_screen", true},      {"update_channel", "stable"}, {"setup_completed", false}};
  // The values only have to be readable; with a failed core none of these commands gets as far as
  // using them. A new command with required arguments needs an entry here, or the loop passes over
  // it as an argument refusal.
  const std::map<std::string_view, nlohmann::json> arguments = {
      {"price_cart", {{"session", session}, {"cart", cart}}},
      {"complete_sale",
       {{"session", session}, {"cart", cart}, {"tenders", nlohmann::json::array()},
        {"approvals", nlohmann::json::array()}}},
      {"sign_in", {{"staffUuid", "st-1"}, {"pin", "1234"}}},
      {"sign_in_with_pin", {{"pin", "123456"}}},
      {"sign_out", {{"session", session}}},
      {"verify_manager", {{"pin", "1234"}, {"permission", "tenant.pos.devices.manage"}}},
      {"unlock_staff", {{"staffUuid", "st-2"}, {"approval", approval}}},
      {"unlock_quick_sign_in", {{"approval", approval}}},
      {"sign_out_of_till", {{"session", session}}},
      {"save_local_preferences", {{"preferences", preferences}}},
      {"save_open_sale", {{"session", session}, {"sale", nullptr}}},
      {"record_cart_cleared", {{"session", session}, {"cartStartedAt", 0}, {"lineCount", 0}, {"totalCents", 0}}},
      {"reserve_mpesa_payment", {{"paymentUuid", "p-1"}}},
      {"release_mpesa_payment", {{"paymentUuid", "p-1"}}},
      {"park_sale", {{"session", session}, {"cart", cart}, {"label", ""}}},
      {"recall_sale", {{"id", "p-1"}}},
      {"discard_parked_sale", {{"session", session}, {"id", "p-1"}, {"reason", ""}}},
      {"find_customer", {{"phone", "0712345678"}}},
      {"customer", {{"customerUuid", "c-1"}}},
      {"create_customer", {{"session", session}, {"input", {{"phone", "0712345678"}}}}},
      {"birthday_treat_for", {{"customerUuid", "c-1"}}},
      {"void_sale", {{"session", session}, {"saleUuid", "s-1"}, {"reason", "Rang up twice"}}},
      {"begin_enrolment", {{"apiBaseUrl", "https://bo.example/api/v1"}}},
      {"poll_enrolment",
       {{"code", {{"user_code", "U"}, {"verification_uri", "https://bo.example/a"}, {"expires_at", 1},
                  {"interval_seconds", 5}, {"device_code", "dc"}}}}},
      {"open_shift", {{"session", session}, {"openingFloatCents", 0}}},
      {"record_cash_event", {{"session", session}, {"input", {{"kind", "drop"}, {"amount_cents", 1}}}}},
      {"x_report", {{"session", session}}},
      {"close_shift", {{"session", session}, {"count", {{"counted_cash_cents", 0}}}}},
      {"remember_hub", {{"address", "hub.local"}}},
      {"diagnostics_bundle", {{"destination", "/tmp/vorlek-diagnostics"}}},
      {"release_mutation", {{"mutationUuid", "m-1"}, {"approval", approval}}},
      {"resend_after_dependency", {{"mutationUuid", "m-1"}, {"approval", approval}}},
      {"restore_latest_backup", {{"approval", approval}}},
      {"save_scale",
       {{"session", session},
        {"config",
         {{"name", "Deli"}, {"protocol", "mettler8217"},
          {"serial", {{"port", "COM3"}, {"baud_rate", 9600}, {"data_bits", 7}, {"parity", "even"}, {"stop_bits", 1}}},
          {"capacity_grams", 15000}, {"division_grams", 5}, {"make", "Acme"}, {"model", "M"},
          {"serial_number", "1"}, {"is_active", true}}}}},
      {"remove_scale", {{"session", session}, {"scaleId", "sc-1"}}},
      {"test_scale", {{"session", session}}},
      {"read_scale_weight", {{"session", session}, {"itemUuid", "item-1"}}},
      {"zero_scale", {{"session", session}}},
      {"tare_scale", {{"session", session}}},
      {"save_printer",
       {{"printer",
         {{"id", ""}, {"name", "Counter"}, {"transport", "network"}, {"address", "192.0.2.10:9100"},
          {"paper_width_mm", 80}, {"characters_per_line", 48}, {"code_page", "cp858"}, {"supports_qr", true},
          {"drawer_on_ms", 50}, {"drawer_off_ms", 500}, {"role", "receipt"}, {"is_default", true}}}}},
      {"remove_printer", {{"printerId", "p1"}}},
      {"open_drawer", {{"session", session}, {"reason", "Change"}}},
      {"test_cash_drawer", {{"printerId", "p1"}, {"pin", 2}}},
      {"print_job_status", {{"jobUuid", "j-1"}}},
      {"retry_print_job", {{"jobUuid", "j-1"}}},
      {"move_print_job", {{"jobUuid", "j-1"}, {"printerId", "p1"}}},
      {"sale_receipt", {{"session", session}, {"saleUuid", "s-1"}}},
      {"reprint", {{"session", session}, {"saleUuid", "s-1"}}},
      {"print_labels", {{"session", session}, {"labels", nlohmann::json::array()}}},
      {"print_test_page", {{"printerId", "p1"}}},
  };
  int registered = 0;
  for (const auto name : commands::command_names()) {
    if (name == "tender_progress" || !built.find(name)) continue;
    SCOPED_TRACE(name);
    const auto given = arguments.find(name);
    // A command without an entry is called with an empty object.
    const nlohmann::json args = given == arguments.end() ? nlohmann::json::object() : given->second;
    const std::string first = answers.of(call(std::string(name), args));
    // Called twice, because the first call must not use up or change the stored error.
    EXPECT_EQ(answers.of(call(std::string(name), args)), first);
    // A command with a required argument refuses its missing argument before it looks at the core.
    if (first.starts_with("error \"invalid args `")) continue;
    ++registered;
    EXPECT_EQ(first, expected);
  }
  // Without this the test would pass even if every command had been skipped as an argument
  // refusal.
  EXPECT_GT(registered, 0);
}

TEST_F(Dispatch, AStartedCoreAnswersStateAndSendsEachTillEventOnce) {
  set_up(commands::registered_commands());
  const std::string state = answers.of(call("state"));
  // Only the beginning is compared: no device is enrolled, so the till answers its state without
  // an open database.
  EXPECT_TRUE(state.starts_with(R"(ok {"enrolled":false,"database":"not_open")")) << state;

  const auto till = commands::core_from_state(*plugin->slot());
  ASSERT_TRUE(till.has_value());
  (*till)->events.emit(events::kinds::ImagesChanged{});
  // The list is read right after emit() without waiting, so the event must have been passed to the
  // shell by the time emit() returns.
  std::lock_guard lock(sent_mutex);
  // One entry in all, the channel name followed by the event as JSON. A second subscription to the
  // events would give two.
  EXPECT_EQ(sent, std::vector<std::string>{R"(vorlek://till-event {"event":"images_changed"})"});
}

// When the folder is unknown, setup() has to hand the shell's error back unchanged and create no
// core slot.
TEST_F(Dispatch, AnUnknownDataDirectoryFailsTheSetupAndStartsNothing) {
  commands::Plugin unset([](fs::path) { return till::HostConfig{}; }, test_handlers());
  // `this->` is needed because the local variable hides the method of the same name.
  commands::Shell shell = this->shell();
  // Replaces just the folder lookup; the event function stays that of the fixture.
  shell.local_data_dir = []() -> std::expected<fs::path, std::string> {
    return std::unexpected("unknown path: LocalAppData");
  };
  EXPECT_EQ(unset.setup(shell), std::unexpected(std::string("unknown path: LocalAppData")));
  EXPECT_EQ(unset.slot(), nullptr);
}

TEST(CommandRuntime, StoppingAnswersTheCallsStillQueuedAsCancelled) {
  Answers answers;
  // With one thread per pool the first task blocks the second, which is therefore still queued
  // when the runtime is stopped.
  commands::Runtime runtime(1, 1);
  std::atomic<bool> release{false};
  // Holds the thread until `release` is set, for five seconds at most, so a failing test still
  // ends.
  runtime.spawn([&] { eventually([&] { return release.load(); }, 5s); });
  auto queued = answers.invoke("x_report");
  // The task keeps a copy of the reply. If it ever ran, call 0 would answer "ok null" and the
  // check at the end would fail.
  runtime.spawn([reply = queued.reply] { reply.resolve("null"); });
  // After this the queued task has the last copy of the reply. Discarding the task then destroys
  // that copy unanswered, which is what sends the cancelled answer.
  queued = answers.invoke("unused");  // drops the test's hold of the first call
  // The release comes from a second thread because this one goes on to stop(). The 50 ms let
  // stop() begin while the first task still holds the thread.
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release = true;
  });
  runtime.stop();
  releaser.join();
  EXPECT_EQ(answers.of(0),
            R"(error {"code":"task_failed","detail":null,"message":"the task of command `x_report` was cancelled"})");
}

// Each round goes from a task to the blocking pool and back to a task. finish() must not take an
// empty queue for the end, since a job still running may hand on more work.
TEST(CommandRuntime, FinishingWaitsForWorkHandedBetweenThePools) {
  commands::Runtime runtime(1, 2);
  std::atomic<int> answered{0};
  for (int i = 0; i < 20; ++i)
    runtime.spawn([&] {
      runtime.spawn_blocking([&] {
        // The pause leaves times in which nothing is queued for tasks although blocking jobs are
        // still under way.
        std::this_thread::sleep_for(2ms);
        runtime.spawn([&] { ++answered; });
      });
    });
  runtime.finish();
  // All 20 rounds must have reached their last step. The tasks hold `answered` and `runtime` by
  // reference, so finish() also has to come before these go out of scope.
  EXPECT_EQ(answered.load(), 20);
}

}  // namespace

}  // namespace dispatch_test
