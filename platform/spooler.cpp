/*
 * Prints raw documents through CUPS. Each opened queue gets a connection of its own, because a
 * document is streamed as one request that stays open from start_document through write to
 * finish_document. The calls must come in the order start_job, start_document, write,
 * finish_document, end_job; the job id and two flags tell end_job whether there is still a job to
 * cancel.
 */
#include "platform/spooler.hpp"

#include <cups/cups.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

constexpr const char* kNoInstance = nullptr;

// Trailing whitespace goes first so that the code stays on the message's line: "Not found\n" with
// 0x406 becomes "Not found (0x00000406)".
std::string with_status(std::string text, unsigned status) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
    text.pop_back();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", status);
  return text + " (" + code + ")";
}

// CUPS keeps only its latest result, so this has to run right after the call that failed.
SpoolerError last_error() {
  ipp_status_t status = cupsLastError();
  const char* text = cupsLastErrorString();
  return SpoolerError{with_status(text != nullptr ? text : ippErrorString(status), static_cast<unsigned>(status))};
}

bool succeeded(ipp_status_t status) { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }

class CupsQueue final : public SpoolerQueue {
 public:
  CupsQueue(std::string name, http_t* http) : name_(std::move(name)), http_(http) {}
  ~CupsQueue() override {
    if (http_ != nullptr) httpClose(http_);
  }

  std::expected<void, SpoolerError> start_job(std::string_view title) override {
    title_ = std::string(title);
    job_id_ = cupsCreateJob(http_, name_.c_str(), title_.c_str(), 0, nullptr);
    if (job_id_ <= 0) return std::unexpected(last_error());
    return {};
  }

  std::expected<void, SpoolerError> start_document() override {
    if (cupsStartDocument(http_, name_.c_str(), job_id_, title_.c_str(), CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE)
      return std::unexpected(last_error());
    document_open_ = true;
    return {};
  }

  std::size_t write(std::span<const std::uint8_t> bytes) override {
    // An empty write gives 0 as well, so 0 means failure only when there were bytes to send.
    if (bytes.empty()) return 0;
    if (cupsWriteRequestData(http_, reinterpret_cast<const char*>(bytes.data()), bytes.size()) != HTTP_STATUS_CONTINUE)
      return 0;
    return bytes.size();
  }

  std::expected<void, SpoolerError> finish_document() override {
    document_open_ = false;
    // finished_ is set only on success, so a job whose document was refused here is still
    // cancelled by end_job.
    if (!succeeded(cupsFinishDocument(http_, name_.c_str()))) return std::unexpected(last_error());
    finished_ = true;
    return {};
  }

  void end_job() override {
    if (job_id_ <= 0 || finished_) return;
    // A request broken off mid-document leaves the connection unusable; the job is cancelled over a fresh one.
    if (document_open_) {
      httpClose(http_);
      http_ = nullptr;
      document_open_ = false;
    }
    // The result is dropped because end_job has no way to report it. Clearing the id makes a
    // second end_job do nothing.
    cupsCancelJob2(CUPS_HTTP_DEFAULT, name_.c_str(), job_id_, 0);
    job_id_ = 0;
  }

 private:
  std::string name_;
  http_t* http_;
  std::string title_;
  int job_id_ = 0;
  bool document_open_ = false;
  bool finished_ = false;
};

class CupsSpooler final : public Spooler {
 public:
  std::expected<std::unique_ptr<SpoolerQueue>, SpoolerError> open_queue(const std::string& name) override {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), kNoInstance);
    if (dest == nullptr) return std::unexpected(last_error());
    // The lookup only proves that the queue exists; printing needs just its name.
    cupsFreeDests(1, dest);
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    if (http == nullptr)
      return std::unexpected(
          SpoolerError{with_status(std::strerror(errno), static_cast<unsigned>(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE))});
    return std::make_unique<CupsQueue>(name, http);
  }

  std::expected<std::vector<std::string>, SpoolerError> list_queues() override {
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // A count of zero can mean a failure or simply no queues, and only the status tells them
    // apart.
    if (count == 0 && !succeeded(cupsLastError())) return std::unexpected(last_error());
    std::vector<std::string> names;
    // An instance is a saved set of options for a queue, so listing it would repeat the queue's
    // name.
    for (int i = 0; i < count; ++i)
      if (dests[i].instance == nullptr) names.emplace_back(dests[i].name);
    cupsFreeDests(count, dests);
    return names;
  }
};

}  // namespace

std::shared_ptr<Spooler> system_spooler() {
  static const auto spooler = std::make_shared<CupsSpooler>();
  return spooler;
}

}  // namespace platform
