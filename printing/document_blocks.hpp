#pragma once
// The block shapes the printed documents are made of.
#include <cstdint>
#include <string>
#include <vector>

#include "records/blocks.hpp"

namespace printing::shapes {

// Left aligned and plain.
inline Block text(std::string content) { return {Block::Text{std::move(content), Align::Left, false, false, false}}; }
inline Block bold_text(std::string content) { return {Block::Text{std::move(content), Align::Left, true, false, false}}; }
inline Block centred(std::string content) {
  return {Block::Text{std::move(content), Align::Centre, false, false, false}};
}
// Centred, bold, double height and double width.
inline Block big(std::string content) { return {Block::Text{std::move(content), Align::Centre, true, true, true}}; }
inline Block row(std::string left, std::string right, bool bold = false, std::uint8_t indent = 0) {
  return {Block::Columns{std::move(left), std::move(right), bold, indent}};
}
inline Block divider() { return {Block::Divider{}}; }
// Every receipt-printer document ends with three empty lines and a partial cut.
inline void finish(std::vector<Block>& blocks) {
  blocks.push_back({Block::Feed{3}});
  blocks.push_back({Block::Cut{true}});
}

}  // namespace printing::shapes
