#pragma once
// ESC/POS: the bytes a receipt printer prints a layout from, the character table and the drawer pulse.
// Pure; nothing here talks to a device or fails.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "printing/layout.hpp"
#include "records/blocks.hpp"

namespace escpos {

using Bytes = std::vector<std::uint8_t>;

// The whole document: initialise, character table, then each block. Adds no feed or cut of its own.
Bytes render(std::span<const Block> blocks, const printing::LayoutOptions& options);

// "437", "cp437" and "pc437" in any case give code page 437; any other text code page 858.
printing::CodePage parse_code_page(std::string_view setting);

// One byte per character; what the table lacks prints as "?".
Bytes encode_text(std::string_view text, printing::CodePage code_page);
std::uint8_t encode_char(char32_t c, printing::CodePage code_page);

// Each line encoded, then a line feed.
void append_lines(Bytes& out, std::span<const std::string> lines, printing::CodePage code_page);

// Text below the bars, 80 dots high, module width 2; ends with a line feed.
Bytes barcode_bytes(BarcodeKind kind, std::string_view data);

// Model 2, level M; the module size held to 1..16. Data over 65,532 bytes does not fit the command and
// gives no bytes.
Bytes qr_bytes(std::string_view data, std::uint8_t module_size);

// A raster of exactly height times bytes-per-row bytes: missing bytes print blank, surplus ones are left
// out, so the printer never reads the next command as picture. A picture whose size does not fit the
// command (over 65,535 rows or bytes per row) gives no bytes.
Bytes raster_bytes(const Bitmap& bitmap);

// ESC p: `pin` 0 for connector pin 2, 1 for pin 5; times in ms, sent in units of 2 ms (1 to 255).
std::array<std::uint8_t, 5> drawer_kick(std::uint8_t pin, std::uint32_t on_ms, std::uint32_t off_ms);

}  // namespace escpos
