// A back office to try the till against: the tests' fake on 127.0.0.1, serving one branch with a cashier, a
// manager and a few items with barcodes, and approving every enrolment at once, until a browser test sets
// another scenario over its control route (see demo_office.hpp). It writes its address and its certificate
// authority into the folder it is given, prints what to type, and runs until stopped.
#include <pthread.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/demo/demo_office.hpp"

namespace {

namespace fs = std::filesystem;

void print_welcome(const demo::DemoOffice& office, const std::string& address) {
  const demo::Scenario& scenario = office.scenario();
  std::cout << "Demo back office at " << address << "\n"
            << "  Type this address in the till's setup; the enrolment is approved at once.\n";
  for (const auto& s : scenario.staff) std::cout << "  " << s.role << " " << s.name << ": PIN " << s.pin << "\n";
  std::cout << "  Barcodes:";
  for (const auto& source : scenario.entities) {
    if (source.name != "catalogue_item") continue;
    for (std::size_t i = 0; i < source.count; ++i) {
      const nlohmann::json item = source.record(i);
      std::cout << " " << item.value("barcode", "") << " (" << item.value("name", "") << ")";
    }
  }
  std::cout << "\n  Ctrl-C stops it." << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <folder for the address and the certificate authority>\n";
    return 2;
  }
  // Blocked before the server's threads start, so that only the wait below takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  demo::DemoOffice office;
  auto& server = office.server();

  const fs::path folder = argv[1];
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::copy_file(server.ca_file(), folder / "ca.pem", fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::cerr << "could not write " << (folder / "ca.pem") << ": " << ec.message() << "\n";
    return 1;
  }
  std::ofstream(folder / "address") << server.base_url() << "\n";
  print_welcome(office, server.base_url());

  int received = 0;
  sigwait(&stop, &received);
  return 0;
}
