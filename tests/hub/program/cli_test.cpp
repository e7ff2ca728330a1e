// The hub program's command line: what each form parses to, and the exit codes and streams of the others.
#include "hub/program_cli.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace cli_test {
namespace {

// Keeps the outcome together with what was written to both streams, so a test can check that the
// other stream stayed empty.
struct Parsed {
  std::variant<cli::Cli, cli::Exit> result;
  std::string out;
  std::string err;
};

// The program name goes in first because the parser expects it as argv[0]. The pointers refer into
// words, so the vector must not change once they are collected.
Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "vorlek-hub");
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  std::ostringstream out, err;
  // Parsing has to finish before the streams are read, hence the named result instead of a call
  // inside the return.
  auto result = cli::parse(static_cast<int>(argv.size()), argv.data(), out, err);
  return {std::move(result), out.str(), err.str()};
}

// Gives -1 when the words parsed to a command, a value that can't be mistaken for the 0 or 2 the
// tests expect.
int exit_code(const Parsed& parsed) {
  const auto* exit = std::get_if<cli::Exit>(&parsed.result);
  return exit ? exit->code : -1;
}

TEST(CommandLine, UsageErrorsEndWithTwoAndTheUsageOnTheErrorStream) {
  // Covers a missing subcommand or value, ports outside 0 to 65535, options that may be given just
  // once, and text that isn't UTF-8: \xff never occurs in it, and \xc3 needs a continuation byte
  // where a bracket follows. Writing --port=-1 with the equals sign makes -1 the value and not
  // another option.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--data", "D"},
      {"enrol"},
      {"run", "--port", "70000"},
      {"run", "--port=-1"},
      {"run", "--port", "eighty"},
      {"run", "--no-mdns", "--no-mdns"},
      {"run", "--vscu-command", "a", "--vscu-command", "b"},
      {"run", "--vscu-health-url", "a", "--vscu-health-url", "b"},
      {"--data", "D", "status", "--data", "E"},
      {"service"},
      {"service", "start"},
      {"start"},
      {"status", "--verbose"},
      {"enrol", "--server", "https://bo.example/\xff"},
      {"run", "--vscu-args", "\xc3("},
      {"-d", "D", "status"},
  };
  for (const auto& words : cases) {
    const auto parsed = parse(words);
    // Joins the words so that a failure names its command line; for the case without arguments
    // this stays blank.
    std::string shown;
    for (const auto& w : words) shown += w + " ";
    EXPECT_EQ(exit_code(parsed), 2) << shown;
    EXPECT_TRUE(parsed.out.empty()) << shown;
    EXPECT_NE(parsed.err.find("Usage: vorlek-hub"), std::string::npos) << shown << parsed.err;
  }
}

TEST(CommandLine, HelpAndVersionPrintOnStandardOutputAndSucceed) {
  // The shown text is searched for within the output, so help can gain lines without breaking a
  // case. The version is compared whole further down.
  const struct {
    std::vector<std::string> words;
    std::string shown;
  } cases[] = {
      {{"--version"}, "vorlek-hub 0.4.0\n"},
      {{"-V"}, "vorlek-hub 0.4.0\n"},
      {{"--help"}, "The Vorlek store hub"},
      {{"-h"}, "The Vorlek store hub"},
      {{"help"}, "The Vorlek store hub"},
      {{"run", "--help"}, "--vscu-health-url"},
      {{"service", "help"}, "uninstall"},
      {{"service", "--help"}, "uninstall"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.words);
    EXPECT_EQ(exit_code(parsed), 0) << c.words[0];
    EXPECT_NE(parsed.out.find(c.shown), std::string::npos) << c.words[0] << ": " << parsed.out;
    EXPECT_TRUE(parsed.err.empty()) << c.words[0];
  }
  EXPECT_EQ(parse({"--version"}).out, "vorlek-hub 0.4.0\n");
  // Without any argument the help goes to the error stream.
  const auto bare = parse({});
  EXPECT_NE(bare.err.find("The Vorlek store hub"), std::string::npos);
}

TEST(CommandLine, SubcommandsAndTheirValues) {
  // The variable must be truly absent here, as its value would otherwise fill in the data folder
  // that the enrol check expects to be missing.
  testing_support::ScopedEnv no_data("VORLEK_HUB_DATA", "");
  ::unsetenv("VORLEK_HUB_DATA");

  const auto enrol = parse({"enrol", "--server", "https://bo.example/api/v1"});
  ASSERT_TRUE(std::holds_alternative<cli::Cli>(enrol.result));
  const auto& enrol_cli = std::get<cli::Cli>(enrol.result);
  EXPECT_EQ(std::get<cli::Enrol>(enrol_cli.command).server, "https://bo.example/api/v1");
  EXPECT_FALSE(enrol_cli.data.has_value());

  // Copied out by value, because the parse result is a temporary and a reference into it would
  // dangle after this statement.
  const auto plain = std::get<cli::Cli>(parse({"run"}).result);
  const auto& defaults = std::get<cli::Run>(plain.command);
  EXPECT_EQ(defaults.port, 8443);
  EXPECT_FALSE(defaults.no_mdns);
  EXPECT_FALSE(defaults.vscu_command.has_value());
  EXPECT_TRUE(defaults.vscu_args.empty());
  EXPECT_FALSE(defaults.vscu_health_url.has_value());

  // Unlike the command and the health address, --vscu-args may repeat, and its values keep their
  // order. "b c" stays one argument, and the equals sign lets a value begin with dashes without
  // being read as an option of the hub.
  const auto full = std::get<cli::Cli>(parse({"run", "--port", "0", "--no-mdns", "--vscu-command", "/opt/vscu/bin/vscu",
                                              "--vscu-args", "a", "--vscu-args", "b c", "--vscu-args=--verbose",
                                              "--vscu-health-url", "http://127.0.0.1:8088/health"})
                                           .result);
  const auto& run = std::get<cli::Run>(full.command);
  // Port 0 is a valid value and not a missing one; together with 65535 below it marks the two ends
  // of the range.
  EXPECT_EQ(run.port, 0);
  EXPECT_TRUE(run.no_mdns);
  EXPECT_EQ(run.vscu_command, std::filesystem::path("/opt/vscu/bin/vscu"));
  EXPECT_EQ(run.vscu_args, (std::vector<std::string>{"a", "b c", "--verbose"}));
  EXPECT_EQ(run.vscu_health_url, "http://127.0.0.1:8088/health");
  EXPECT_EQ(std::get<cli::Run>(std::get<cli::Cli>(parse({"run", "--port", "65535"}).result).command).port, 65535);

  const struct {
    std::string word;
    cli::ServiceAction action;
  } actions[] = {{"install", cli::ServiceAction::Install},
                 {"uninstall", cli::ServiceAction::Uninstall},
                 {"run", cli::ServiceAction::Run},
                 {"unit", cli::ServiceAction::Unit},
                 {"socket-unit", cli::ServiceAction::SocketUnit}};
  // The assertion on the alternative comes first, since std::get would throw on an Exit and hide
  // the parser's message.
  for (const auto& a : actions) {
    const auto parsed = parse({"service", a.word});
    ASSERT_TRUE(std::holds_alternative<cli::Cli>(parsed.result)) << a.word << parsed.err;
    EXPECT_EQ(std::get<cli::Service>(std::get<cli::Cli>(parsed.result).command).action, a.action) << a.word;
  }
  EXPECT_TRUE(std::holds_alternative<cli::Bootstrap>(std::get<cli::Cli>(parse({"bootstrap"}).result).command));
  EXPECT_TRUE(std::holds_alternative<cli::Status>(std::get<cli::Cli>(parse({"status"}).result).command));
}

TEST(CommandLine, TheDataFolderFromTheOptionBeforeOrAfterTheSubcommandElseTheEnvironment) {
  // The variable stays set for the whole test, so the cases with a typed folder also show that the
  // option wins over the environment.
  testing_support::ScopedEnv data("VORLEK_HUB_DATA", "/srv/from-env");
  const struct {
    std::vector<std::string> words;
    std::string folder;
  } cases[] = {
      {{"status"}, "/srv/from-env"},
      {{"--data", "/srv/typed", "status"}, "/srv/typed"},
      {{"status", "--data", "/srv/typed"}, "/srv/typed"},
      {{"service", "install", "--data", "/srv/typed"}, "/srv/typed"},
      // A path is taken as the bytes typed, valid UTF-8 or not.
      {{"--data", "/srv/caf\xe9", "status"}, "/srv/caf\xe9"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.words);
    ASSERT_TRUE(std::holds_alternative<cli::Cli>(parsed.result)) << c.folder << parsed.err;
    // An optional without a value never equals a path, so a folder that was not picked up fails
    // here too.
    EXPECT_EQ(std::get<cli::Cli>(parsed.result).data, std::filesystem::path(c.folder));
  }
}

}  // namespace
}  // namespace cli_test
