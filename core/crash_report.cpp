#include "core/crash_report.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace logging {
namespace {

// A C++ failure carries no source position; the backtrace in the report shows where it happened.
constexpr std::string_view kUnknownLocation = "unknown location";
constexpr int kMaxFrames = 64;

// Appends into a fixed buffer; a signal handler must not allocate.
class FixedText {
 public:
  FixedText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  void put(std::string_view text) {
    for (char c : text) put(c);
  }
  void put(char c) {
    if (length_ + 1 < capacity_) {
      buffer_[length_++] = c;
    } else {
      overflow_ = true;
    }
  }
  // Zero-padded decimal of at least `width` digits.
  void number(long long value, int width) {
    if (value < 0) {
      put('-');
      value = -value;
    }
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    while (n < width) digits[n++] = '0';
    while (n > 0) put(digits[--n]);
  }
  const char* c_str() {
    buffer_[length_] = '\0';
    return buffer_;
  }
  std::string_view view() const { return {buffer_, length_}; }
  bool overflow() const { return overflow_; }

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
  bool overflow_ = false;
};

struct UtcFields {
  long long year;
  int month, day, hour, minute, second;
  long nanos;
};

// Civil date from days since 1970 (H. Hinnant's algorithm); gmtime_r may take a lock, so it is not used here.
UtcFields utc_fields(const timespec& at) {
  long long days = at.tv_sec / 86400;
  long long seconds = at.tv_sec % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long day_of_era = days - era * 146097;
  const long long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const long long shifted_month = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  const long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year,
          month,
          day,
          static_cast<int>(seconds / 3600),
          static_cast<int>(seconds / 60 % 60),
          static_cast<int>(seconds % 60),
          at.tv_nsec};
}

// RFC 3339 with "+00:00" and only as many fraction digits as the moment needs: none, 3, 6 or 9.
void put_rfc3339(FixedText& out, const UtcFields& t) {
  out.number(t.year, 4);
  out.put('-');
  out.number(t.month, 2);
  out.put('-');
  out.number(t.day, 2);
  out.put('T');
  out.number(t.hour, 2);
  out.put(':');
  out.number(t.minute, 2);
  out.put(':');
  out.number(t.second, 2);
  if (t.nanos != 0) {
    out.put('.');
    if (t.nanos % 1000000 == 0) {
      out.number(t.nanos / 1000000, 3);
    } else if (t.nanos % 1000 == 0) {
      out.number(t.nanos / 1000, 6);
    } else {
      out.number(t.nanos, 9);
    }
  }
  out.put("+00:00");
}

void put_file_name(FixedText& out, const UtcFields& t) {
  out.put("crash-");
  out.number(t.year, 4);
  out.number(t.month, 2);
  out.number(t.day, 2);
  out.put('-');
  out.number(t.hour, 2);
  out.number(t.minute, 2);
  out.number(t.second, 2);
  out.put('.');
  out.number(t.nanos / 1000000, 3);
  out.put(".txt");
}

bool write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// --- the hook ---

const char* (*g_folder)() noexcept = nullptr;
std::terminate_handler g_previous_terminate = nullptr;
// Only the first failure writes a report: a terminate handler ends in abort(), which raises SIGABRT.
std::atomic<bool> g_reported{false};

constexpr std::array<int, 5> kFatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::array<std::string_view, 5> kSignalNames{"SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT"};
std::array<struct sigaction, 5> g_previous_actions{};
// Built at install time so the signal handler needs no allocation.
std::array<std::string, 5> g_signal_messages;

void report(std::string_view message) noexcept {
  if (g_reported.exchange(true)) return;
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  const char* folder = g_folder != nullptr ? g_folder() : nullptr;
  if (folder == nullptr) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  write_crash_report(folder, message, std::span<void* const>(frames, static_cast<std::size_t>(count)), now);
}

[[noreturn]] void on_terminate() noexcept {
  std::string text;
  try {
    if (const auto failure = std::current_exception()) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  report(crash_message(kUnknownLocation, text));
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void on_fatal_signal(int signal_number, siginfo_t*, void*) {
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    if (kFatalSignals[i] != signal_number) continue;
    report(g_signal_messages[i]);
    struct sigaction previous = g_previous_actions[i];
    // An ignored fault would only fault again; let the default action end the process.
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &previous, nullptr);
    // Delivered by the previous action once this handler returns (or when the fault repeats).
    ::raise(signal_number);
    return;
  }
}

// The signal handlers run here so that a stack overflow can still be reported on the thread that installed them.
void ensure_alternate_stack() {
  static char stack_memory[64 * 1024];
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  stack_t ours{};
  ours.ss_sp = stack_memory;
  ours.ss_size = sizeof stack_memory;
  ::sigaltstack(&ours, nullptr);
}

}  // namespace

std::string crash_message(std::string_view location, std::string_view text) {
  std::string message = "panic at ";
  message += location;
  message += ": ";
  message += text;
  return message;
}

bool write_crash_report(const char* folder, std::string_view message, std::span<void* const> frames,
                        const timespec& at) {
  const UtcFields time = utc_fields(at);
  char path_memory[PATH_MAX];
  FixedText path(path_memory, sizeof path_memory);
  path.put(folder);
  path.put('/');
  put_file_name(path, time);
  if (path.overflow()) return false;

  char header_memory[96];
  FixedText header(header_memory, sizeof header_memory);
  header.put("Vorlek POS crash at ");
  put_rfc3339(header, time);
  header.put("\n\n");

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write_whole(fd, header.view()) && write_whole(fd, message) && write_whole(fd, "\n\n");
  if (ok) {
    ::backtrace_symbols_fd(frames.data(), static_cast<int>(frames.size()), fd);
    ok = write_whole(fd, "\n");
  }
  ok = ::close(fd) == 0 && ok;
  return ok;
}

void install_crash_hook(const char* (*folder)() noexcept) {
  static std::once_flag once;
  std::call_once(once, [folder] {
    g_folder = folder;
    // The first backtrace() loads the unwinder, which allocates; do it now rather than inside a handler.
    void* frames[1];
    ::backtrace(frames, 1);
    for (std::size_t i = 0; i < kSignalNames.size(); ++i) {
      g_signal_messages[i] = crash_message(kUnknownLocation, "fatal signal " + std::string(kSignalNames[i]));
    }
    ensure_alternate_stack();
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
      struct sigaction action{};
      action.sa_sigaction = on_fatal_signal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      ::sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
    }
    g_previous_terminate = std::set_terminate(on_terminate);
  });
}

}  // namespace logging
