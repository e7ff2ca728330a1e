#pragma once
// The computer's print spooler: raw jobs into a named queue, and the list of queues. The system's spooler is
// CUPS; tests put a fake in its place.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The spooler's last error: its message and, in parentheses, its status code ("... (0x00000406)").
struct SpoolerError {
  std::string text;
};

// One open queue. Destroying it closes the queue.
class SpoolerQueue {
 public:
  virtual ~SpoolerQueue() = default;
  // Creates a job with the given title.
  virtual std::expected<void, SpoolerError> start_job(std::string_view title) = 0;
  // Starts the job's one raw document.
  virtual std::expected<void, SpoolerError> start_document() = 0;
  // The number of bytes the spooler took: all of them, or fewer on failure.
  virtual std::size_t write(std::span<const std::uint8_t> bytes) = 0;
  // Hands the finished document to the spooler.
  virtual std::expected<void, SpoolerError> finish_document() = 0;
  // Ends the job; a job whose document was not finished is cancelled rather than printed in part.
  virtual void end_job() = 0;
};

class Spooler {
 public:
  virtual ~Spooler() = default;
  virtual std::expected<std::unique_ptr<SpoolerQueue>, SpoolerError> open_queue(const std::string& name) = 0;
  // The queue names in the spooler's order.
  virtual std::expected<std::vector<std::string>, SpoolerError> list_queues() = 0;
};

// The system's spooler (CUPS). Shared and stateless: usable from any thread.
std::shared_ptr<Spooler> system_spooler();

}  // namespace platform
