/*
 * Declares the command line to CLI11, parses it, and turns the outcome into either a Cli with one
 * chosen command or an Exit with a code. The options write into local variables during the parse;
 * only afterwards are these moved or copied into the result. Help requests and errors leave early,
 * in three ways: no arguments at all, an exception from the parser, or a parsed "help" subcommand.
 * What remains after those checks is a real command, which the final chain of branches relies on.
 */
#include "hub/program_cli.hpp"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <string_view>

#include "records/utf8_text.hpp"

namespace cli {
namespace {

// A text value (not a path) must be valid UTF-8.
const CLI::Validator utf8_text{[](std::string& value) -> std::string {
                                 // For CLI11 an empty string from a validator means the value is
                                 // accepted; any other text is the error shown.
                                 if (utf8::is_valid(value)) return {};
                                 return "the value is not valid UTF-8";
                               },
                               "TEXT"};

// "help" as a subcommand, answered like --help of its parent.
CLI::App* add_help_subcommand(CLI::App& parent) { return parent.add_subcommand("help"); }

// Makes a repeated option a usage error instead of letting one of the values win silently.
CLI::Option* once(CLI::Option* option) { return option->multi_option_policy(CLI::MultiOptionPolicy::Throw); }

}  // namespace

std::variant<Cli, Exit> parse(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{ABOUT, PROGRAM_NAME};
  app.set_version_flag("-V,--version", std::string(PROGRAM_NAME) + " " + VERSION);
  app.failure_message(CLI::FailureMessage::help);
  // Exactly one subcommand must be given; "help" counts as one, so it gets through the parse and
  // is answered below.
  app.require_subcommand(1);
  app.fallthrough();  // --data after the subcommand belongs to the top

  std::string data;
  // The environment variable is consulted only when --data is not on the command line.
  auto* data_option = once(app.add_option("--data", data)->type_name("DATA")->envname(DATA_VARIABLE));

  auto* help = add_help_subcommand(app);

  // CLI11 keeps references to the fields and locals bound here and below, so they must stay in
  // place until app.parse has returned.
  Enrol enrol;
  auto* enrol_command = app.add_subcommand("enrol");
  once(enrol_command->add_option("--server", enrol.server)->type_name("SERVER")->required()->check(utf8_text));

  auto* bootstrap_command = app.add_subcommand("bootstrap");
  auto* status_command = app.add_subcommand("status");

  Run run;
  int port = 8443;
  // Read into plain strings first; whether the option was given decides later if the optional in
  // Run is set.
  std::string vscu_command;
  std::string vscu_health_url;
  auto* run_command = app.add_subcommand("run");
  once(run_command->add_option("--port", port)->type_name("PORT")->check(CLI::Range(0, 65535)));
  once(run_command->add_flag("--no-mdns", run.no_mdns));
  auto* vscu_command_option = once(run_command->add_option("--vscu-command", vscu_command)->type_name("VSCU_COMMAND"));
  // Each occurrence takes exactly one value and the values add up in order: "--vscu-args a
  // --vscu-args b" gives {"a", "b"}. Without the limit of one, an occurrence could swallow the
  // arguments after it.
  run_command->add_option("--vscu-args", run.vscu_args)
      ->type_name("VSCU_ARGS")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(utf8_text);
  auto* health_option =
      once(run_command->add_option("--vscu-health-url", vscu_health_url)->type_name("VSCU_HEALTH_URL")->check(utf8_text));

  auto* service_command = app.add_subcommand("service");
  // A bare "service" is a usage error, so one of the subcommands below has been parsed whenever
  // service_command has.
  service_command->require_subcommand(1);
  auto* service_help = add_help_subcommand(*service_command);
  auto* install = service_command->add_subcommand("install");
  auto* uninstall = service_command->add_subcommand("uninstall");
  auto* service_run = service_command->add_subcommand("run");
  auto* unit = service_command->add_subcommand("unit");
  auto* socket_unit = service_command->add_subcommand("socket-unit");
  for (auto* sub : {help, enrol_command, bootstrap_command, status_command, run_command, service_command, service_help,
                    install, uninstall, service_run, unit, socket_unit})
    sub->fallthrough();

  // Nothing typed counts as a usage error, so the help goes to err with code 2, unlike a help that
  // was asked for.
  if (argc <= 1) {
    err << app.help();
    return Exit{2};
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version arrive as exceptions too, carrying the success code; app.exit writes
    // those to out and real errors to err.
    const int code = app.exit(e, out, err);
    // Help and version succeed; every other failure is a usage error.
    return Exit{code == static_cast<int>(CLI::ExitCodes::Success) ? 0 : 2};
  }
  // App::help() would describe the "help" subcommand itself once it is parsed.
  if (help->parsed()) {
    out << app.get_formatter()->make_help(&app, PROGRAM_NAME, CLI::AppFormatMode::Normal);
    return Exit{0};
  }
  if (service_help->parsed()) {
    out << service_command->get_formatter()->make_help(service_command, std::string(PROGRAM_NAME) + " service",
                                                       CLI::AppFormatMode::Normal);
    return Exit{0};
  }

  Cli result;
  // With neither --data nor the variable, result.data stays unset, so the caller can tell that no
  // folder was named.
  if (!data_option->empty() || !data.empty()) result.data = std::filesystem::path(data);
  if (enrol_command->parsed()) {
    result.command = std::move(enrol);
  } else if (bootstrap_command->parsed()) {
    result.command = Bootstrap{};
  } else if (status_command->parsed()) {
    result.command = Status{};
  } else if (run_command->parsed()) {
    // The range check and the default of 8443 keep port within 0 to 65535, so the narrowing loses
    // nothing.
    run.port = static_cast<std::uint16_t>(port);
    if (!vscu_command_option->empty()) run.vscu_command = std::filesystem::path(vscu_command);
    if (!health_option->empty()) run.vscu_health_url = vscu_health_url;
    result.command = std::move(run);
  } else {
    // Only "service" is left here: a subcommand is required, and both forms of "help" have already
    // returned. By the same reasoning the last branch below can only be "unit".
    Service service;
    if (install->parsed())
      service.action = ServiceAction::Install;
    else if (uninstall->parsed())
      service.action = ServiceAction::Uninstall;
    else if (service_run->parsed())
      service.action = ServiceAction::Run;
    else if (socket_unit->parsed())
      service.action = ServiceAction::SocketUnit;
    else
      service.action = ServiceAction::Unit;
    result.command = service;
  }
  return result;
}

}  // namespace cli
