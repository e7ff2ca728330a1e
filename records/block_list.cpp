/*
 * Turns a layout into one JSON array and back, leaving each element to Block. Reading shares a
 * single reader between the loop and the blocks, so each block must be consumed in full before the
 * next element is asked for.
 */
#include "records/block_list.hpp"

namespace block_list {

std::string to_json(std::span<const Block> blocks) {
  std::string out = "[";
  for (const Block& block : blocks) {
    // The text starts as "[", so a size above 1 means a block already stands before this one.
    if (out.size() > 1) out += ',';
    out += block.to_json();
  }
  out += ']';
  return out;
}

std::expected<std::vector<Block>, json::Error> from_json(std::string_view text) {
  json::Reader reader(text);
  if (auto ok = reader.begin_array("a sequence"); !ok) return std::unexpected(ok.error());
  std::vector<Block> blocks;
  for (;;) {
    auto more = reader.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto block = Block::from_json(reader);
    if (!block) return std::unexpected(block.error());
    blocks.push_back(std::move(*block));
  }
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return blocks;
}

}  // namespace block_list
