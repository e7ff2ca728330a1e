// A back office to try the till against: the tests' fake on 127.0.0.1, serving one branch with a cashier, a
// manager and a few items with barcodes (with --restaurant, the demo's restaurant), and approving every
// enrolment at once, until a browser test sets another scenario over its control route (see demo_office.hpp).
// It listens on a free port, or at the address --address names (the one the demo's till starts its setup
// with); writes its address and its certificate authority into the folder it is given, prints what to type,
// and runs until stopped.
#include <pthread.h>

#include <charconv>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/demo/demo_office.hpp"
#include "tests/demo/demo_restaurant.hpp"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::uint16_t port = 0;
  bool restaurant = false;
  std::filesystem::path folder;
};

// The port of "https://127.0.0.1:<port>/api/v1", the only form of address the office can serve.
std::optional<std::uint16_t> address_port(std::string_view address) {
  constexpr std::string_view kStart = "https://127.0.0.1:";
  constexpr std::string_view kEnd = "/api/v1";
  if (!address.starts_with(kStart) || !address.ends_with(kEnd)) return std::nullopt;
  const std::string_view digits = address.substr(kStart.size(), address.size() - kStart.size() - kEnd.size());
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port == 0) return std::nullopt;
  return port;
}

std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  bool has_folder = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--restaurant") {
      options.restaurant = true;
    } else if (arg == "--address" && i + 1 < argc) {
      const auto port = address_port(argv[++i]);
      if (!port) return std::nullopt;
      options.port = *port;
    } else if (!arg.starts_with("--") && !has_folder) {
      options.folder = arg;
      has_folder = true;
    } else {
      return std::nullopt;
    }
  }
  if (!has_folder) return std::nullopt;
  return options;
}

void print_welcome(const demo::DemoOffice& office, const std::string& address) {
  const demo::Scenario& scenario = office.scenario();
  std::cout << "Demo back office at " << address << "\n"
            << "  The demo's till starts its setup with this address: choose \"Get an approval code\"; the\n"
            << "  enrolment is approved at once.\n";
  if (scenario.hub_branch) {
    const auto& devices = scenario.hub_branch->devices;
    std::cout << "  Tills, in the order they are set up:";
    for (std::size_t i = 0; i < devices.size(); ++i)
      std::cout << (i == 0 ? " " : ", then ") << "\"" << devices[i].name << "\""
                << (i == 0 ? " (runs the store hub)" : "");
    std::cout << "\n";
  }
  for (const auto& s : scenario.staff) std::cout << "  " << s.role << " " << s.name << ": PIN " << s.pin << "\n";
  for (const auto& source : scenario.entities) {
    if (source.name == "dining_table") std::cout << "  Tables: " << source.count << " in the hall and on the terrace\n";
    if (source.name != "catalogue_item") continue;
    std::cout << "  Items:";
    for (std::size_t i = 0; i < source.count; ++i) {
      const nlohmann::json item = source.record(i);
      std::cout << " " << item.value("name", "");
      if (item.contains("barcode")) std::cout << " (barcode " << item.value("barcode", "") << ")";
      std::cout << (i + 1 < source.count ? "," : "");
    }
    std::cout << "\n";
  }
  if (!scenario.payments.empty()) {
    std::cout << "  M-Pesa payments received, to pick on the pay screen's M-Pesa tab:";
    for (std::size_t i = 0; i < scenario.payments.size(); ++i) {
      const nlohmann::json& record = scenario.payments[i].record;
      const std::int64_t cents = record.value("amount_cents", std::int64_t{0});
      std::cout << (i == 0 ? " " : ", ") << "KES " << cents / 100 << " from " << record.value("payer_name", "");
    }
    std::cout << "\n";
  }
  std::cout << "  Ctrl-C stops it." << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = read_options(argc, argv);
  if (!options) {
    std::cerr << "usage: " << argv[0]
              << " [--address https://127.0.0.1:<port>/api/v1] [--restaurant] <folder for the address and the"
                 " certificate authority>\n";
    return 2;
  }
  // Blocked before the server's threads start, so that only the wait below takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::unique_ptr<demo::DemoOffice> office;
  try {
    office = std::make_unique<demo::DemoOffice>(options->port);
  } catch (const std::runtime_error& e) {
    std::cerr << "The demo back office cannot listen on 127.0.0.1:" << options->port << " (" << e.what()
              << "): another program, perhaps another demo, holds that port.\n";
    return 1;
  }
  if (options->restaurant) office->play(demo::restaurant_scenario());
  auto& server = office->server();

  const fs::path& folder = options->folder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::copy_file(server.ca_file(), folder / "ca.pem", fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::cerr << "could not write " << (folder / "ca.pem") << ": " << ec.message() << "\n";
    return 1;
  }
  std::ofstream(folder / "address") << server.base_url() << "\n";
  print_welcome(*office, server.base_url());

  int received = 0;
  sigwait(&stop, &received);
  return 0;
}
