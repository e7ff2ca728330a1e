#pragma once
// Asking a receipt printer for its state with the ESC/POS real-time requests DLE EOT 2 (offline cause) and
// DLE EOT 4 (roll paper sensor).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "printing/printer_status.hpp"

namespace transport {

// Writes one request and reads one byte under the connection's receive limit. Any failure, the limit or a
// closed connection is no answer, never an error.
using StatusQuery = std::function<std::optional<std::uint8_t>(std::span<const std::uint8_t> request)>;

// Sends both requests, the second even when the first went unanswered, and judges the answers.
printing::PrinterStatus judge_status(const StatusQuery& query);

// The judgement alone: paper out from DLE EOT 4 first, then the offline cause; Unknown without it.
printing::PrinterStatus judge_answers(std::optional<std::uint8_t> offline_cause, std::optional<std::uint8_t> paper);

}  // namespace transport
