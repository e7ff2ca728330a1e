// The shell's process and updater commands as the page calls them, without a display.
#include "app/gtk_shell.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/utsname.h>

#include <array>
#include <fstream>
#include <sstream>

#include "tests/app/update_signing.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/temp_dir.hpp"

namespace gtk_shell_test {

using namespace update_signing;

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::FakeBackOffice;
using testing_support::FakeResponse;
using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(ShellArguments, TheCheckReadsItsHeadersAndTimeOutOrSaysWhichArgumentIsWrong) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const std::string bad_headers = "invalid args `headers` for command `check`: ";
  const std::string bad_timeout =
      "invalid args `timeout` for command `check`: a positive number of milliseconds is expected";
  const struct {
    const char* args;
    Headers headers;
    long timeout_ms;
    std::string problem;  // "" when read
  } cases[] = {
      {R"({})", {}, 30'000, ""},
      {R"({"headers":null,"timeout":null})", {}, 30'000, ""},
      {R"({"headers":{"X-Vorlek-Channel":"stable"},"timeout":30000})", {{"X-Vorlek-Channel", "stable"}}, 30'000, ""},
      {R"({"headers":[["X-Vorlek-Channel","pilot"],["X-Vorlek-Device","d-1"]],"timeout":250})",
       {{"X-Vorlek-Channel", "pilot"}, {"X-Vorlek-Device", "d-1"}}, 250, ""},
      {R"({"headers":"stable"})", {}, 0, bad_headers + "an object of header names and values is expected"},
      {R"({"headers":{"X-Vorlek-Channel":1}})", {}, 0, bad_headers + "names and values are texts"},
      {R"({"headers":[["X-Vorlek-Channel"]]})", {}, 0, bad_headers + "each header is a [name, value] pair"},
      {R"({"headers":{"X-Vorlek-Channel":"stable\r\nX-Other: 1"}})", {}, 0,
       bad_headers + "a header name or value is malformed"},
      {R"({"headers":{"X-Bad: name":"v"}})", {}, 0, bad_headers + "a header name or value is malformed"},
      {R"({"timeout":0})", {}, 0, bad_timeout},
      {R"({"timeout":-5})", {}, 0, bad_timeout},
      {R"({"timeout":"30000"})", {}, 0, bad_timeout},
      {R"({"timeout":1.5})", {}, 0, bad_timeout},
      {R"({"timeout":99999999999})", {}, 0, bad_timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto args = json::parse(c.args);
    const auto read = app::read_check_request(args);
    if (!c.problem.empty()) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.problem);
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->headers, c.headers);
    EXPECT_EQ(read->timeout.count(), c.timeout_ms);
  }
}

TEST(ShellArguments, ExitTakesAnIntegerCodeOrZero) {
  const std::string bad = "invalid args `code` for command `exit`: an integer is expected";
  const struct {
    const char* args;
    int code;
    std::string problem;
  } cases[] = {
      {R"({})", 0, ""},          {R"({"code":null})", 0, ""},     {R"({"code":3})", 3, ""},
      {R"({"code":-1})", -1, ""}, {R"({"code":"3"})", 0, bad},     {R"({"code":1.5})", 0, bad},
      {R"({"code":4294967296})", 0, bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto code = app::read_exit_code(json::parse(c.args));
    EXPECT_EQ(code ? "" : code.error(), c.problem);
    if (code) {
      EXPECT_EQ(*code, c.code);
    }
  }
}

class ShellUpdater : public ::testing::Test {
 protected:
  app::updater::Settings settings() const { return {office.origin(), key.public_key_text()}; }
  fs::path program() const { return dir.path() / "vorlek-till"; }
  void offer(const std::string& version) {
    const std::string url = office.origin() + "/downloads/till";
    office.on("GET", "/downloads/till", FakeResponse{200, {}, release});
    office.on("GET", feed_path(),
              FakeResponse::json(200, json{{"version", version}, {"url", url}, {"signature", key.signature({.signed_bytes = release})}}
                                          .dump()));
  }
  app::UpdaterCommands commands() const {
    return app::UpdaterCommands([this] { return settings(); }, program());
  }

  FakeBackOffice office;
  ScopedEnv trust{"VORLEK_TRUST_FILE", office.ca_file().string()};
  SigningKey key;
  TempDir dir;
  const std::string release = "\x7f" "ELF the next till build";
};

// The answer text, or "error: <problem>".
std::string answer(const std::expected<std::string, std::string>& result) {
  return result ? *result : "error: " + result.error();
}

TEST_F(ShellUpdater, AnswersNullOrTheOfferedVersionAndKeepsTheOfferForDownloadAndInstall) {
  std::ofstream(program(), std::ios::binary) << "old build";
  auto updater = commands();
  const json no_args = json::object();
  EXPECT_EQ(answer(updater.download(no_args)), "error: there is no update to download");
  EXPECT_EQ(answer(updater.install(no_args)), "error: there is no update to install");

  office.on("GET", feed_path(), FakeResponse{204, {}, ""});
  EXPECT_EQ(answer(updater.check(json::parse(R"({"headers":{"X-Vorlek-Channel":"stable"},"timeout":5000})"))),
            "null");

  offer("0.5.0");
  EXPECT_EQ(json::parse(answer(updater.check(no_args))), json({{"version", "0.5.0"}, {"currentVersion", "0.4.2"}}));
  EXPECT_EQ(answer(updater.install(no_args)), "error: the update has not been downloaded");
  EXPECT_EQ(read_all(program()), "old build");
  EXPECT_EQ(answer(updater.download(no_args)), "null");
  EXPECT_EQ(answer(updater.install(no_args)), "null");
  EXPECT_EQ(read_all(program()), release);

  const auto requests = office.requests_to(feed_path());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("X-Vorlek-Channel"), "stable");
}

TEST_F(ShellUpdater, DownloadAndInstallPutsAVerifiedOfferInPlace) {
  std::ofstream(program(), std::ios::binary) << "old build";
  auto updater = commands();
  offer("0.5.1");
  ASSERT_EQ(json::parse(answer(updater.check(json::object()))).value("version", ""), "0.5.1");
  EXPECT_EQ(answer(updater.download_and_install(json::object())), "null");
  EXPECT_EQ(read_all(program()), release);
}

TEST_F(ShellUpdater, FailuresAnswerTheirProblemAndAskNothingOnBadArguments) {
  auto unbuilt = app::UpdaterCommands(app::updater::built_settings, program());
  EXPECT_EQ(answer(unbuilt.check(json::object())), "error: this build has no update server");
  auto updater = commands();
  EXPECT_EQ(answer(updater.check(json::parse(R"({"timeout":"soon"})"))),
            "error: invalid args `timeout` for command `check`: a positive number of milliseconds is expected");
  EXPECT_TRUE(office.requests().empty());
  office.on("GET", feed_path(), FakeResponse{500, {}, ""});
  EXPECT_EQ(answer(updater.check(json::object())), "error: the update server answered 500");
}

}  // namespace gtk_shell_test
