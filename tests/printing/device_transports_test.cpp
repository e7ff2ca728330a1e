/*
 * Checks what the USB, serial and spooler transports send, report and clean up, with no printer
 * attached. The USB and serial tests give a transport one end of a pseudo-terminal and look at the
 * other end for the bytes that came through. The spooler tests mostly hand it a FakeSpooler, whose
 * shared log of calls is compared as one list, so a wrong order or a forgotten release fails the
 * test. The last test goes through transport::open to the system's own spooler client instead.
 * Errors are compared by their full text where that text is fixed, as it is part of what callers
 * see.
 */
#include "printing/device_transports.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "tests/support/loopback_port.hpp"
#include "tests/support/pty_pair.hpp"
#include "tests/support/temp_dir.hpp"

namespace device_transports_test {

using printing::PrinterStatus;
using testing_support::PtyPair;
namespace pe = printing::print_error;

// The short wait per status answer keeps the silent cases quick: two unanswered requests cost
// about 300 ms here, against 1.6 s with the default limits.
const transport::SerialLimits kQuickLine{std::chrono::milliseconds(150), std::chrono::milliseconds(2000)};

// The length is 2 + 600 + 4 = 606 bytes, which the spooler test below expects as "write 606". The
// filler holds each byte value at least twice, including those a terminal line would translate or
// act on unless it is in raw mode.
std::vector<std::uint8_t> receipt_bytes() {
  std::vector<std::uint8_t> bytes{0x1B, 0x40};
  for (int i = 0; i < 600; ++i) bytes.push_back(static_cast<std::uint8_t>(i % 256));  // LF, CR and 0xFF among them
  bytes.insert(bytes.end(), {0x1D, 0x56, 0x42, 0x03});
  return bytes;
}

// --- USB device path

TEST(UsbTransport, WritesTheWholeDocumentToTheDevice) {
  // The terminal is a character device under /dev, so it passes as a printer device, which the
  // plain file in a later test does not.
  PtyPair pty;
  auto opened = transport::open(TransportKind::Usb, pty.path(), std::nullopt);
  ASSERT_TRUE(opened);
  auto document = receipt_bytes();
  ASSERT_TRUE((*opened)->send(document));
  EXPECT_EQ(pty.read_master(document.size()), document);
}

TEST(UsbTransport, StatusIsUnknownWithoutSendingAnything) {
  PtyPair pty;
  transport::UsbTransport usb(pty.path());
  auto status = usb.status();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, PrinterStatus::Unknown);
  // An empty master shows that status was answered without any query going down the line.
  EXPECT_TRUE(pty.drain_master().empty());
}

// Constructing the transport does not touch the device. Each call looks for it anew, so send and
// status both report that it is absent.
TEST(UsbTransport, MissingDeviceIsUnreachableForSendAndStatus) {
  transport::UsbTransport usb("/dev/usb/no-such-lp9");
  auto sent = usb.send(receipt_bytes());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "the printer cannot be reached: No such file or directory (os error 2)");
  auto status = usb.status();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is<pe::Unreachable>());
}

TEST(UsbTransport, FileThatIsNotADeviceIsRefusedAndLeftAlone) {
  testing_support::TempDir dir;
  auto file = dir / "till.db";
  { std::ofstream(file) << "the store's pages"; }
  // Passes the "/dev/" check of open, but leads out of /dev.
  std::string path = "/dev/.." + file.string();
  // The path check in open sees only the prefix, so the refusal has to come from send and status,
  // once they look at what the path leads to.
  auto opened = transport::open(TransportKind::Usb, path, std::nullopt);
  ASSERT_TRUE(opened);
  auto sent = (*opened)->send(receipt_bytes());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code(), "printer_bad_address");
  EXPECT_EQ(sent.error().message(), "the printer address is not valid: " + path + ": not a printer device");
  auto status = (*opened)->status();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is<pe::BadAddress>());
  // Read after both calls, so the file must have been neither truncated nor overwritten by send or
  // by status.
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the store's pages");
}

// --- Serial port

TEST(SerialTransport, SendsTheWholeDocumentAt9600WhenNoBaudRateIsGiven) {
  PtyPair pty;
  // The line starts at another speed, so finding B9600 afterwards proves that the transport set it
  // and did not just inherit it.
  pty.set_speed(B115200);
  auto opened = transport::open(TransportKind::Serial, pty.path(), std::nullopt);
  ASSERT_TRUE(opened);
  auto document = receipt_bytes();
  ASSERT_TRUE((*opened)->send(document));
  EXPECT_EQ(pty.read_master(document.size()), document);
  EXPECT_EQ(pty.speed(), B9600);
}

TEST(SerialTransport, GivenBaudRateSetsTheLine) {
  PtyPair pty;
  auto opened = transport::open(TransportKind::Serial, pty.path(), 38400u);
  ASSERT_TRUE(opened);
  ASSERT_TRUE((*opened)->send(std::vector<std::uint8_t>{0x1B, 0x40}));
  EXPECT_EQ(pty.speed(), B38400);
  EXPECT_EQ(pty.read_master(2), (std::vector<std::uint8_t>{0x1B, 0x40}));
}

TEST(SerialTransport, LineThatTakesNothingWithinTheLimitFailsTheWrite) {
  PtyPair pty;  // nobody reads the master: the line's buffer fills
  transport::SerialTransport serial(pty.path(), 9600, {std::chrono::milliseconds(150), std::chrono::milliseconds(200)});
  // 4 MiB is far more than a pseudo-terminal buffers, so the write must stall and run into the 200
  // ms limit.
  auto sent = serial.send(std::vector<std::uint8_t>(4 << 20, 0x41));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "writing to the printer failed: failed to write whole buffer");
}

// /dev/null can be opened but is not a terminal, so it fails at the terminal settings with error
// 25 rather than at the open. Both failures count as unreachable, and the port's name stands
// before the system's text, which the USB message does not have.
TEST(SerialTransport, PortThatCannotBeOpenedIsUnreachableWithItsName) {
  const struct {
    std::string port;
    std::uint32_t baud;
    std::string expected;
  } cases[] = {
      {"/dev/no-such-tty", 9600,
       "the printer cannot be reached: /dev/no-such-tty: No such file or directory (os error 2)"},
      {"/dev/null", 9600,
       "the printer cannot be reached: /dev/null: Inappropriate ioctl for device (os error 25)"},
  };
  for (const auto& c : cases) {
    transport::SerialTransport serial(c.port, c.baud, kQuickLine);
    auto sent = serial.send(receipt_bytes());
    ASSERT_FALSE(sent) << c.port;
    EXPECT_EQ(sent.error().message(), c.expected);
    auto status = serial.status();
    ASSERT_FALSE(status) << c.port;
    EXPECT_EQ(status.error().message(), c.expected);
  }
}

// The answers to requests 2 and 4, in that order; an empty value means the printer stays silent on
// that request.
struct StatusCase {
  std::optional<std::uint8_t> offline_cause, paper;
  PrinterStatus expected;
};

// Against the plain 0x12, a first answer with 0x04 added gives CoverOpen, 0x20 PaperOut and 0x40
// Offline. 0x56 has both 0x04 and 0x40, and the cover wins. In the second answer 0x72 adds 0x60
// and means PaperOut, while 0x1E adds 0x0C and still counts as Ready. A good paper answer alone is
// not enough: with the first one absent the result is Unknown.
TEST(SerialTransport, StatusAsksBothRequestsAndJudgesTheAnswers) {
  const StatusCase cases[] = {
      {0x12, 0x12, PrinterStatus::Ready},        {0x16, 0x12, PrinterStatus::CoverOpen},
      {0x56, 0x12, PrinterStatus::CoverOpen},    {0x32, 0x12, PrinterStatus::PaperOut},
      {0x52, 0x12, PrinterStatus::Offline},      {0x12, 0x1E, PrinterStatus::Ready},
      {std::nullopt, 0x72, PrinterStatus::PaperOut}, {std::nullopt, 0x12, PrinterStatus::Unknown},
      {std::nullopt, std::nullopt, PrinterStatus::Unknown},
  };
  for (const auto& c : cases) {
    PtyPair pty;
    testing_support::PtyStatusResponder responder(pty, {{2, c.offline_cause}, {4, c.paper}});
    transport::SerialTransport serial(pty.path(), 9600, kQuickLine);
    auto status = serial.status();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.expected) << int(c.offline_cause.value_or(0)) << " " << int(c.paper.value_or(0));
    // Both requests go out in every case, even when the first answer already settles the result or
    // never comes.
    EXPECT_EQ(responder.received(), (std::vector<std::uint8_t>{0x10, 0x04, 0x02, 0x10, 0x04, 0x04}));
  }
}

// The other serial tests never measure the defaults, so a change to them would show up only here.
TEST(SerialTransport, DefaultLimitsAre800MsPerStatusAnswerAndTenSecondsPerWrite) {
  transport::SerialLimits limits;
  EXPECT_EQ(limits.line, std::chrono::milliseconds(800));
  EXPECT_EQ(limits.send, std::chrono::seconds(10));
}

// --- Spooler

// Records each call on the queue; each step can be made to fail.
struct FakeSpooler : platform::Spooler {
  // A refused step is logged before it returns its error, so the attempt itself appears in calls.
  bool unknown_queue = false;
  bool refuse_job = false;
  bool refuse_document = false;
  std::optional<std::size_t> accepts;  // bytes taken by a write; all when unset
  bool refuse_finish = false;
  std::vector<std::string> calls;
  std::vector<std::uint8_t> written;

  // Refers back to the spooler that made it, so the spooler must outlive it. The tests keep their
  // shared_ptr until after the last check.
  struct Queue : platform::SpoolerQueue {
    FakeSpooler& s;
    explicit Queue(FakeSpooler& spooler) : s(spooler) {}
    // Logging from the destructor shows that the transport let go of the queue, and at which
    // point.
    ~Queue() override { s.calls.push_back("close"); }
    std::expected<void, platform::SpoolerError> start_job(std::string_view title) override {
      s.calls.push_back("start_job " + std::string(title));
      if (s.refuse_job) return std::unexpected(platform::SpoolerError{"Forbidden (0x00000401)"});
      return {};
    }
    std::expected<void, platform::SpoolerError> start_document() override {
      s.calls.push_back("start_document");
      if (s.refuse_document) return std::unexpected(platform::SpoolerError{"Bad request (0x00000400)"});
      return {};
    }
    std::size_t write(std::span<const std::uint8_t> bytes) override {
      // With accepts at 40 and 100 bytes offered, 40 are stored and returned. A short write is
      // told by its count alone, so the transport has to compare it with the size.
      std::size_t n = std::min(bytes.size(), s.accepts.value_or(bytes.size()));
      s.calls.push_back("write " + std::to_string(n));
      s.written.insert(s.written.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      return n;
    }
    std::expected<void, platform::SpoolerError> finish_document() override {
      s.calls.push_back("finish_document");
      if (s.refuse_finish) return std::unexpected(platform::SpoolerError{"Document format not supported (0x0000040A)"});
      return {};
    }
    void end_job() override { s.calls.push_back("end_job"); }
  };

  std::expected<std::unique_ptr<platform::SpoolerQueue>, platform::SpoolerError> open_queue(
      const std::string& name) override {
    // Logged ahead of the check, so an unknown queue leaves "open Bar" and no "close": no Queue
    // was ever made.
    calls.push_back("open " + name);
    if (unknown_queue) return std::unexpected(platform::SpoolerError{"The printer or class does not exist. (0x00000406)"});
    return std::make_unique<Queue>(*this);
  }
  std::expected<std::vector<std::string>, platform::SpoolerError> list_queues() override { return std::vector<std::string>{}; }
};

// The whole document has to go in a single write, and the queue has to be closed after the job has
// ended.
TEST(SpoolerTransport, SendsOneRawJobTitledVorlekPos) {
  auto spooler = std::make_shared<FakeSpooler>();
  transport::SpoolerTransport t("Kitchen", spooler);
  auto document = receipt_bytes();
  ASSERT_TRUE(t.send(document));
  EXPECT_EQ(spooler->written, document);
  EXPECT_EQ(spooler->calls, (std::vector<std::string>{"open Kitchen", "start_job Vorlek POS", "start_document",
                                                       "write 606", "finish_document", "end_job", "close"}));
}

// The lists fix the clean-up rule: once start_job has succeeded, end_job follows on each path, and
// once the queue is open it is closed. After a short write finish_document is not called. Only the
// failed open counts as unreachable; later steps are write failures that name the step.
TEST(SpoolerTransport, EachFailingStepGivesItsTextAndClosesWhatWasOpened) {
  const struct {
    std::string_view name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*arrange)(FakeSpooler&);
    std::string message;
    std::vector<std::string> calls;
  } cases[] = {
      {"unknown queue", [](FakeSpooler& s) { s.unknown_queue = true; },
       "the printer cannot be reached: Bar: The printer or class does not exist. (0x00000406)",
       {"open Bar"}},
      {"job refused", [](FakeSpooler& s) { s.refuse_job = true; },
       "writing to the printer failed: StartDocPrinterW failed: Forbidden (0x00000401)",
       {"open Bar", "start_job Vorlek POS", "close"}},
      {"document refused", [](FakeSpooler& s) { s.refuse_document = true; },
       "writing to the printer failed: StartPagePrinter failed: Bad request (0x00000400)",
       {"open Bar", "start_job Vorlek POS", "start_document", "end_job", "close"}},
      {"nothing written", [](FakeSpooler& s) { s.accepts = 0; },
       "writing to the printer failed: WritePrinter wrote 0 of 100 bytes",
       {"open Bar", "start_job Vorlek POS", "start_document", "write 0", "end_job", "close"}},
      {"part written", [](FakeSpooler& s) { s.accepts = 40; },
       "writing to the printer failed: WritePrinter wrote 40 of 100 bytes",
       {"open Bar", "start_job Vorlek POS", "start_document", "write 40", "end_job", "close"}},
      {"finished document refused", [](FakeSpooler& s) { s.refuse_finish = true; },
       "writing to the printer failed: EndDocPrinter failed: Document format not supported (0x0000040A)",
       {"open Bar", "start_job Vorlek POS", "start_document", "write 100", "finish_document", "end_job", "close"}},
  };
  for (const auto& c : cases) {
    auto spooler = std::make_shared<FakeSpooler>();
    c.arrange(*spooler);
    transport::SpoolerTransport t("Bar", spooler);
    auto sent = t.send(std::vector<std::uint8_t>(100, 0x41));
    ASSERT_FALSE(sent) << c.name;
    EXPECT_EQ(sent.error().message(), c.message) << c.name;
    EXPECT_EQ(spooler->calls, c.calls) << c.name;
  }
}

TEST(SpoolerTransport, StatusOpensAndClosesTheQueueAndAnswersUnknown) {
  auto spooler = std::make_shared<FakeSpooler>();
  transport::SpoolerTransport t("Bar", spooler);
  auto status = t.status();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, PrinterStatus::Unknown);
  EXPECT_EQ(spooler->calls, (std::vector<std::string>{"open Bar", "close"}));

  // The same transport is asked again. It opens the queue on each status call, so it notices that
  // the queue has gone.
  spooler->unknown_queue = true;
  auto failed = t.status();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<pe::Unreachable>());
}

// CUPS keeps its server per thread from the thread's first call, so each check runs on a fresh thread.
TEST(SpoolerTransport, UnknownQueueOfTheSystemSpoolerFailsAtSendNotAtOpen) {
  // The port stays bound until both calls are over, so no other process can take it and answer in
  // the spooler's place.
  const testing_support::BoundLoopbackPort bound = testing_support::bind_loopback_port();
  testing_support::ScopedEnv server("CUPS_SERVER", "127.0.0.1:" + std::to_string(bound.port));

  auto opened = transport::open(TransportKind::WindowsSpooler, "No Such Queue", std::nullopt);
  ASSERT_TRUE(opened);
  // Filled in by the two threads below and read only after their joins, so no lock is needed.
  std::optional<std::expected<void, printing::PrintError>> sent;
  std::optional<std::expected<PrinterStatus, printing::PrintError>> status;
  std::thread([&] { sent = (*opened)->send(std::vector<std::uint8_t>{0x1B, 0x40}); }).join();
  std::thread([&] { status = (*opened)->status(); }).join();
  ::close(bound.fd);

  // The system's wording may vary, so only the frame is fixed: the prefix, the queue's name and a
  // status of eight upper-case hex digits.
  const std::regex framed("the printer cannot be reached: No Such Queue: .+ \\(0x[0-9A-F]{8}\\)");
  ASSERT_FALSE(*sent);
  EXPECT_EQ(sent->error().code(), "printer_unreachable");
  EXPECT_TRUE(std::regex_match(sent->error().message(), framed)) << sent->error().message();
  ASSERT_FALSE(*status);
  EXPECT_TRUE(std::regex_match(status->error().message(), framed)) << status->error().message();
}

}  // namespace device_transports_test
