#pragma once
// Putting a document on the print queue inside the caller's write transaction. Nothing here commits or
// wakes the print worker: the caller does both.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "printing/layout.hpp"
#include "records/blocks.hpp"
#include "records/printer_config.hpp"

namespace printing_ops {

struct QueuedPrint {
  std::string preview;                 // plain text lines joined by line feeds
  std::optional<std::string> job_uuid;  // none when no receipt printer is set up
  bool drawer_opened = false;
};

std::expected<QueuedPrint, errors::PosError> queue_print(db::Connection& transaction, std::string_view kind,
                                                         const std::optional<std::string>& source_uuid,
                                                         const std::vector<Block>& blocks, bool open_drawer);
// As above, with the receipt printer the caller has just read in the same transaction (none when there is
// none).
std::expected<QueuedPrint, errors::PosError> queue_print(db::Connection& transaction, std::string_view kind,
                                                         const std::optional<std::string>& source_uuid,
                                                         const std::vector<Block>& blocks, bool open_drawer,
                                                         const std::optional<PrinterConfig>& printer);

// True when a drawer pulse was queued.
std::expected<bool, errors::PosError> queue_drawer_kick(db::Connection& transaction,
                                                        const std::optional<std::string>& source_uuid);

printing::LayoutOptions layout_options(const PrinterConfig& printer);

}  // namespace printing_ops
