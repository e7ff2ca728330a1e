// The spooler transport against a real cupsd of the test's own, on a loopback port with its own folders.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "printing/device_transports.hpp"
#include "tests/support/loopback_port.hpp"
#include "tests/support/temp_dir.hpp"

namespace cups_spooler_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using printing::PrinterStatus;

constexpr const char* kCupsd = "/usr/sbin/cupsd";

// The filler runs through 0 to 255 eleven times (2816 bytes) and then on to 183, so with the 2
// bytes before and 4 after it the document is 3006 bytes. Each byte value occurs, so a change made
// to any one of them on the way shows in the comparison.
std::vector<std::uint8_t> receipt_bytes() {
  std::vector<std::uint8_t> bytes{0x1B, 0x40};
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<std::uint8_t>(i % 256));  // NUL, LF, CR and 0xFF
  bytes.insert(bytes.end(), {0x1D, 0x56, 0x42, 0x03});
  return bytes;
}

// The stream is a temporary, so the text is flushed and the file closed before the mode is set.
// Setting the mode afterwards gives exactly the bits asked for, whatever the umask is.
void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// A file that cannot be opened reads as empty rather than failing. printed() and text_of() rely on
// this for files that cupsd may never have written.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}


// One blocking attempt. On loopback a port nobody listens on refuses at once, so start_cupsd can
// call this in a short polling loop.
bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// CUPS keeps its server per thread from the thread's first call, so every client call runs on a fresh thread.
template <class F>
auto on_fresh_thread(F f) {
  // The optional lets the result be built inside the thread, so its type needs no default
  // constructor. The join comes before the read, which makes the access free of a race. An
  // exception that escapes f ends the process, as the thread does not catch it.
  std::optional<decltype(f())> result;
  std::thread([&] { result.emplace(f()); }).join();
  return std::move(*result);
}

// A cupsd with three raw queues: "Receipts" prints, "Paused" is stopped but takes jobs, "Closed" is stopped and
// refuses them. Each queue's device is a file in the test's folder, written by a backend that copies the job:
// cupsd's own "file:" device stays empty for a raw job, as no filter runs to write it.
class RealCups : public ::testing::Test {
 protected:
  // A skip returns before the fork with pid_ still 0, and gtest calls TearDown even then. The
  // configuration must be complete before start_cupsd, because cupsd reads it as it starts.
  void SetUp() override {
    if (::access(kCupsd, X_OK) != 0) GTEST_SKIP() << kCupsd << " is not installed (Debian package cups-daemon)";
    if (::geteuid() != 0) GTEST_SKIP() << "the copying backend runs under cupsd as root; this run is not root";

    const fs::path root = dir_.path();
    // Processes under other accounts must be able to pass through the root folder to reach what
    // lies below it.
    fs::permissions(root, fs::perms(0755));
    for (const char* sub : {"conf", "spool", "spool/tmp", "cache", "state", "log", "bin", "bin/backend", "out"})
      fs::create_directories(root / sub);
    // ServerBin points at the test's own bin folder, so cupsd looks for its helpers there. The
    // installed ones are linked in where they exist, while bin/backend stays a real folder that
    // holds just the copying backend.
    for (const char* part : {"daemon", "filter", "notifier"})
      if (fs::exists(fs::path("/usr/lib/cups") / part))
        fs::create_directory_symlink(fs::path("/usr/lib/cups") / part, root / "bin" / part);
    // Mode 0700 makes cupsd run the backend as root. With no arguments cupsd asks for the devices it finds.
    write_file(root / "bin/backend/file-copy",
               "#!/bin/sh\n[ $# -eq 0 ] && exit 0\ncat \"${6:--}\" > \"${DEVICE_URI#file-copy:}\"\n", fs::perms(0700));

    // The port is chosen first because the Listen line and CUPS_SERVER must both name it.
    port_ = testing_support::free_loopback_port();
    // The folders for spool, cache and state all lie under the test's root, so a run leaves an
    // installed cupsd's own data alone. The error log goes to a known file that failure messages
    // can quote.
    write_file(root / "cups-files.conf", "ServerRoot " + (root / "conf").string() + "\nServerBin " +
                                             (root / "bin").string() + "\nRequestRoot " + (root / "spool").string() +
                                             "\nTempDir " + (root / "spool/tmp").string() + "\nCacheDir " +
                                             (root / "cache").string() + "\nStateDir " + (root / "state").string() +
                                             "\nErrorLog " + error_log().string() +
                                             "\nAccessLog syslog\nPageLog syslog\n");
    write_file(root / "cupsd.conf", "Listen 127.0.0.1:" + std::to_string(port_) +
                                        "\nBrowsing No\nWebInterface No\nLogLevel info\n");
    std::string printers;
    // The device of "Receipts" becomes file-copy: followed by <root>/out/Receipts.bin. The backend
    // strips the scheme from DEVICE_URI and writes to the path that is left. It reads the job from
    // its sixth argument, or from standard input when there is none.
    for (auto [name, state, accepting] : {std::tuple{"Receipts", "Idle", "Yes"}, std::tuple{"Paused", "Stopped", "Yes"},
                                          std::tuple{"Closed", "Stopped", "No"}})
      printers += std::string("<Printer ") + name + ">\nDeviceURI file-copy:" + output(name).string() + "\nState " +
                  state + "\nAccepting " + accepting + "\nShared No\n</Printer>\n";
    write_file(root / "conf/printers.conf", printers, fs::perms(0600));

    start_cupsd();
    // Set after the daemon is up and held as a member, so the client calls in the test body reach
    // this cupsd. A fatal failure in start_cupsd returns only from that function, so this line
    // runs then too.
    server_.emplace("CUPS_SERVER", "127.0.0.1:" + std::to_string(port_));
  }

  void TearDown() override {
    // With pid_ at 0, kill(-pid_) would signal the test's own process group, so nothing may be
    // sent when no daemon was started or it has already been reaped.
    if (pid_ <= 0) return;
    // cupsd leads its own process group: stopping the group leaves no backend behind.
    ::kill(-pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // waitpid gives 0 while cupsd still runs and reaps it once it has ended. After 10 s of that
    // the group is killed outright.
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    ::kill(-pid_, SIGKILL);
  }

  // Forks cupsd and returns once its port takes connections. The -f option keeps it in the
  // foreground, so pid_ is the daemon itself. Parent and child both call setpgid, so the group
  // exists whichever of them runs first.
  void start_cupsd() {
    // The paths are built before the fork, so the child only makes system calls and allocates
    // nothing.
    const std::string conf = (dir_.path() / "cupsd.conf").string();
    const std::string files = (dir_.path() / "cups-files.conf").string();
    const std::string log = (dir_.path() / "log/cupsd.out").string();
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::setpgid(0, 0);
      // What cupsd prints before its own log is open lands here, and the failure message below
      // shows it.
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execl(kCupsd, kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!accepts_connections(port_)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child has been reaped, so its number may be given to another process; 0 stops
        // TearDown from signalling it.
        pid_ = 0;
        FAIL() << "cupsd stopped at start:\n" << text_of(dir_.path() / "log/cupsd.out") << text_of(error_log());
      }
      // pid_ stays set on this path, so TearDown still stops the silent daemon.
      if (std::chrono::steady_clock::now() > deadline)
        FAIL() << "cupsd did not listen within 15 s\n" << text_of(error_log());
      std::this_thread::sleep_for(20ms);
    }
  }

  fs::path error_log() const { return dir_.path() / "log/error_log"; }
  fs::path output(std::string_view queue) const { return dir_.path() / "out" / (std::string(queue) + ".bin"); }
  static std::string text_of(const fs::path& path) {
    auto bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
  }

  // The bytes a queue's device got once the job left the queue; none within the time means nothing came.
  std::vector<std::uint8_t> printed(std::string_view queue, std::size_t expected) const {
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      // The error_code overloads keep a file system error from throwing out of the poll. If the
      // deadline passes, whatever has arrived is still read, so a partial print shows up in the
      // caller's comparison.
      if (fs::exists(output(queue), ec) && fs::file_size(output(queue), ec) >= expected) break;
      std::this_thread::sleep_for(20ms);
    }
    return read_file(output(queue));
  }

  // The titles of the jobs still waiting in a queue.
  static std::vector<std::string> waiting_jobs(const std::string& queue) {
    return on_fresh_thread([&] {
      cups_job_t* jobs = nullptr;
      int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
      std::vector<std::string> titles;
      // The titles are copied because cupsFreeJobs releases the strings. A negative count, as from
      // a failed request, adds nothing, so the result is then empty.
      for (int i = 0; i < count; ++i) titles.emplace_back(jobs[i].title);
      cupsFreeJobs(count, jobs);
      return titles;
    });
  }

  // Declared first and so destroyed last. TearDown has stopped cupsd by then, so no daemon is
  // still writing when the folder goes.
  testing_support::TempDir dir_;
  int port_ = 0;
  // The daemon's process and group number; 0 means there is nothing to stop or reap.
  pid_t pid_ = 0;
  std::optional<testing_support::ScopedEnv> server_;
};

TEST_F(RealCups, AReceiptSentThroughTheTransportArrivesByteForByte) {
  auto opened = transport::open(TransportKind::WindowsSpooler, "Receipts", std::nullopt);
  ASSERT_TRUE(opened);
  const auto document = receipt_bytes();
  // Only the calls that talk to CUPS need a fresh thread. The transport itself is made on the
  // test's thread and used from others, one at a time.
  auto sent = on_fresh_thread([&] { return (*opened)->send(document); });
  ASSERT_TRUE(sent) << sent.error().message() << "\n" << text_of(error_log());
  EXPECT_EQ(printed("Receipts", document.size()), document);

  auto status = on_fresh_thread([&] { return (*opened)->status(); });
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, PrinterStatus::Unknown);
}

// printers.conf names Receipts, Paused and Closed in that order, so the expected list cannot
// simply mirror the file. Stopped and refusing queues are listed too.
TEST_F(RealCups, QueuesAreListedInTheSpoolersOrder) {
  auto queues = on_fresh_thread([] { return platform::system_spooler()->list_queues(); });
  ASSERT_TRUE(queues) << queues.error().text;
  EXPECT_EQ(*queues, (std::vector<std::string>{"Closed", "Paused", "Receipts"}));
}

TEST_F(RealCups, AStoppedQueueTakesTheJobAndHoldsIt) {
  auto opened = transport::open(TransportKind::WindowsSpooler, "Paused", std::nullopt);
  ASSERT_TRUE(opened);
  auto sent = on_fresh_thread([&] { return (*opened)->send(receipt_bytes()); });
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(waiting_jobs("Paused"), (std::vector<std::string>{"Vorlek POS"}));
  // The backend's redirection creates the output file, so its absence shows that the backend never
  // ran for this queue.
  EXPECT_FALSE(fs::exists(output("Paused")));
}

// Both queues pass open and fail at send, but at different steps: "Closed" exists and refuses the
// job, while "Nowhere" cannot be opened at all. The wording from CUPS is matched loosely as .+,
// and the status in brackets exactly.
TEST_F(RealCups, AQueueThatRefusesJobsOrIsMissingFailsWithTheSpoolersTextAndStatus) {
  const struct {
    std::string queue;
    std::string code;
    std::string message;  // a pattern
  } cases[] = {
      {"Closed", "printer_io",
       "writing to the printer failed: StartDocPrinterW failed: .+ \\(0x00000506\\)"},
      {"Nowhere", "printer_unreachable", "the printer cannot be reached: Nowhere: .+ \\(0x00000406\\)"},
  };
  for (const auto& c : cases) {
    auto opened = transport::open(TransportKind::WindowsSpooler, c.queue, std::nullopt);
    ASSERT_TRUE(opened) << c.queue;
    auto sent = on_fresh_thread([&] { return (*opened)->send(receipt_bytes()); });
    ASSERT_FALSE(sent) << c.queue;
    EXPECT_EQ(sent.error().code(), c.code) << c.queue;
    EXPECT_TRUE(std::regex_match(sent.error().message(), std::regex(c.message))) << sent.error().message();
    EXPECT_TRUE(waiting_jobs(c.queue).empty()) << c.queue;
    EXPECT_FALSE(fs::exists(output(c.queue))) << c.queue;
  }
}

}  // namespace cups_spooler_test
