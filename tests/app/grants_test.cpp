/*
 * Checks which calls from a web page are let through and where they end up. The Grants tests ask
 * check_call directly, with a key and the calling window. The CallRouting tests send calls through
 * a CallRouter joined to a command rig and to handlers added by the test, and read each reply as
 * text from an Answer, which waits because the reply may come from another thread.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/grants.hpp"
#include "app/webview_calls.hpp"
#include "commands/command_names.hpp"
#include "tests/support/command_rig.hpp"

namespace grants_test {

using nlohmann::json;

constexpr app::Caller main_window{"main", true};

TEST(Grants, EveryTillCommandAndShellKeyPassesFromTheMainWindow) {
  for (const auto name : commands::command_names()) {
    const std::string key = "plugin:vorlek-pos|" + std::string(name);
    const auto checked = app::check_call(key, main_window);
    ASSERT_TRUE(checked.has_value()) << key;
    EXPECT_EQ(checked->facility, "vorlek-pos");
    EXPECT_EQ(checked->command, name);
  }
  for (const auto key : app::shell_keys()) EXPECT_TRUE(app::check_call(key, main_window).has_value()) << key;
  // Each key of both lists has passed by now, so the equal count shows that the grant list holds
  // no keys beyond them.
  EXPECT_EQ(app::granted_keys().size(), commands::command_names().size() + app::shell_keys().size());
}

TEST(Grants, KeysOffTheListAreRefusedNamingTheCommand) {
  struct Case {
    std::string_view key;
    app::Caller caller;
    std::string_view refusal;
  };
  // Keys must match exactly: a capital letter or a trailing space is enough for a refusal, and so
  // is a real command under another plugin's name. The refusal names the part after the bar, but a
  // key without the "plugin:" prefix is named whole, as in "vorlek-pos|state".
  const Case cases[] = {
      {"plugin:vorlek-pos|nope", main_window, "Command nope not allowed by ACL"},
      {"plugin:vorlek-pos|State", main_window, "Command State not allowed by ACL"},
      {"plugin:vorlek-pos|state ", main_window, "Command state  not allowed by ACL"},
      {"plugin:vorlek-pos|", main_window, "Command  not allowed by ACL"},
      {"plugin:window|close", main_window, "Command close not allowed by ACL"},
      {"plugin:window|hide", main_window, "Command hide not allowed by ACL"},
      {"plugin:window|set_size", main_window, "Command set_size not allowed by ACL"},
      {"plugin:window|set_position", main_window, "Command set_position not allowed by ACL"},
      {"plugin:window|set_title", main_window, "Command set_title not allowed by ACL"},
      {"plugin:process|kill", main_window, "Command kill not allowed by ACL"},
      {"plugin:updater|state", main_window, "Command state not allowed by ACL"},
      {"plugin:other|state", main_window, "Command state not allowed by ACL"},
      {"vorlek-pos|state", main_window, "Command vorlek-pos|state not allowed by ACL"},
      {"state", main_window, "Command state not allowed by ACL"},
      // A granted key from anywhere but the main window showing the till's own pages.
      {"plugin:vorlek-pos|state", {"second", true}, "Command state not allowed by ACL"},
      {"plugin:vorlek-pos|state", {"main", false}, "Command state not allowed by ACL"},
      {"plugin:process|exit", {"main", false}, "Command exit not allowed by ACL"},
  };
  for (const auto& c : cases) {
    const auto checked = app::check_call(c.key, c.caller);
    ASSERT_FALSE(checked.has_value()) << c.key;
    EXPECT_EQ(checked.error(), c.refusal) << c.key;
  }
}

// Collects the one answer of a call, from whichever thread gives it.
struct Answer {
  std::mutex mutex;  // guards text
  std::condition_variable done;
  std::string text;

  // The callbacks hold a pointer to this Answer, so it must outlive the reply. The "ok " and
  // "error " prefixes tell the outcomes apart and keep the text from being empty, which is how
  // wait knows that an answer has come.
  commands::Reply reply(std::string command) {
    return commands::Reply(
        std::move(command), [this](std::string ok) { set("ok " + ok); },
        [this](json rejection) { set("error " + rejection.dump()); });
  }
  void set(std::string value) {
    {
      std::lock_guard lock(mutex);
      text = std::move(value);
    }
    // Called after the lock is released, so the woken thread can take the mutex at once.
    done.notify_all();
  }
  // Gives up after 20 seconds and returns empty text, so a lost reply fails the test's comparison
  // instead of hanging the run.
  std::string wait() {
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(20), [&] { return !text.empty(); });
    return text;
  }
};

class CallRouting : public ::testing::Test {
 protected:
  // The rig is set up with a failed start, so commands that need the core answer with an error
  // while the others still work. It is declared before the router, whose handler uses it, and is
  // therefore destroyed after it.
  testing_support::CommandRig rig{{.failed_start = true}};
  app::CallRouter router{[this](commands::Invoke& invoke) { return rig.plugin->invoke_handler(invoke); }};
  std::vector<std::string> shell_calls;

  std::string call(std::string_view key, json args, app::Caller caller = main_window) {
    Answer answer;
    // Dumped in a statement of its own because args is moved from in the call below, where the
    // order in which arguments are evaluated is not fixed.
    const std::string text = args.dump();
    router.call(caller, key, std::move(args), text, answer.reply(std::string(key)));
    return answer.wait();
  }
};

TEST_F(CallRouting, GrantedTillCommandReachesTheCommandPlugin) {
  const auto answer = call("plugin:vorlek-pos|tender_progress", {{"totalCents", 1000}, {"tenders", json::array()}});
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  // A command that needs the core answers the core's start error: it was dispatched, not refused.
  const auto state = call("plugin:vorlek-pos|state", json::object());
  // A refusal is a JSON string and would begin with a quote after "error "; the brace shows that
  // an error object came from the command itself.
  ASSERT_TRUE(state.starts_with("error {")) << state;
  EXPECT_NE(state.find("\"code\""), std::string::npos) << state;
}

TEST_F(CallRouting, RefusedKeysAnswerTheAclTextAndReachNothing) {
  // A handler is registered for a key that is not granted, to show that the grant check stops the
  // call even when a command is there to take it.
  router.add("plugin:window|close", [this](const json&, commands::Reply reply) {
    shell_calls.push_back("close");
    reply.resolve("null");
  });
  EXPECT_EQ(call("plugin:vorlek-pos|nope", json::object()), "error \"Command nope not allowed by ACL\"");
  EXPECT_EQ(call("plugin:window|close", json::object()), "error \"Command close not allowed by ACL\"");
  EXPECT_EQ(call("plugin:vorlek-pos|tender_progress", json::object(), {"main", false}),
            "error \"Command tender_progress not allowed by ACL\"");
  EXPECT_TRUE(shell_calls.empty());
}

TEST_F(CallRouting, ShellKeysReachTheirCommandsWithTheirArguments) {
  for (const auto key : app::shell_keys())
    router.add(std::string(key), [this, key](const json& args, commands::Reply reply) {
      shell_calls.push_back(std::string(key) + " " + args.dump());
      reply.resolve("null");
    });
  for (const auto key : app::shell_keys()) EXPECT_EQ(call(key, {{"value", true}}), "ok null") << key;
  ASSERT_EQ(shell_calls.size(), app::shell_keys().size());
  // The calls were made in the order of shell_keys, so the first record belongs to the first key
  // and carries its arguments unchanged.
  EXPECT_EQ(shell_calls.front(), std::string(app::shell_keys().front()) + " {\"value\":true}");
  // Null arguments reach the handler as an empty object, as the recorded "{}" shows.
  EXPECT_EQ(call("plugin:process|exit", nullptr), "ok null");
  EXPECT_EQ(shell_calls.back(), "plugin:process|exit {}");
}

// A key that passes the grant check but has no handler gets a different text from a refusal, so
// the two causes can be told apart.
TEST_F(CallRouting, GrantedShellKeyWithoutACommandIsNotFound) {
  EXPECT_EQ(call("plugin:window|minimize", json::object()), "error \"Command minimize not found\"");
}

}  // namespace grants_test
