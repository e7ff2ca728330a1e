#pragma once
// A whole printed layout in its stored JSON form: an array of blocks in print order.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/blocks.hpp"
#include "records/json_reader.hpp"

namespace block_list {

// Compact, blocks in list order.
std::string to_json(std::span<const Block> blocks);

// Any block that does not read makes the whole list unreadable; the reader's error text is kept.
std::expected<std::vector<Block>, json::Error> from_json(std::string_view text);

}  // namespace block_list
