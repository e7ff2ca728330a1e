/*
 * Checks how the platform spooler reports failure when CUPS_SERVER names a loopback port with no
 * server behind it. The fixture binds the port and sets the variable, each test calls the spooler
 * through on_fresh_thread, and the result comes back through an optional on the test's own stack.
 */
#include "platform/spooler.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "tests/support/loopback_port.hpp"
#include "tests/support/temp_dir.hpp"

namespace spooler_test {

// CUPS keeps its server per thread from the thread's first call: each check runs on a fresh thread, with
// CUPS_SERVER on a loopback port where nothing listens.
class NoSpoolerRunning : public ::testing::Test {
 protected:
  NoSpoolerRunning() {
    const testing_support::BoundLoopbackPort bound = testing_support::bind_loopback_port();
    fd_ = bound.fd;
    server_.emplace("CUPS_SERVER", "127.0.0.1:" + std::to_string(bound.port));
  }
  ~NoSpoolerRunning() override { ::close(fd_); }

  // Joins before returning, so a lambda may capture the test's locals by reference and its result
  // is complete when the test reads it.
  template <class F>
  static void on_fresh_thread(F f) {
    std::thread(f).join();
  }

  int fd_ = -1;
  std::optional<testing_support::ScopedEnv> server_;
  // Used with regex_match, so the whole text must fit: some words, a space, then eight upper-case
  // hex digits as in "(0x0000002A)".
  const std::regex with_status_{".+ \\(0x[0-9A-F]{8}\\)"};
};

TEST_F(NoSpoolerRunning, OpeningAQueueFailsWithTheSpoolersTextAndStatus) {
  std::optional<std::expected<std::unique_ptr<platform::SpoolerQueue>, platform::SpoolerError>> opened;
  on_fresh_thread([&] { opened.emplace(platform::system_spooler()->open_queue("Receipts")); });
  ASSERT_FALSE(*opened);
  EXPECT_TRUE(std::regex_match((*opened).error().text, with_status_)) << (*opened).error().text;
}

TEST_F(NoSpoolerRunning, ListingQueuesFailsOrFindsNone) {
  std::optional<std::expected<std::vector<std::string>, platform::SpoolerError>> queues;
  on_fresh_thread([&] { queues.emplace(platform::system_spooler()->list_queues()); });
  // An empty list and an error are both accepted here; a list with a queue in it is not.
  if (*queues) {
    EXPECT_TRUE((*queues)->empty());
  } else {
    EXPECT_TRUE(std::regex_match((*queues).error().text, with_status_)) << (*queues).error().text;
  }
}

}  // namespace spooler_test
