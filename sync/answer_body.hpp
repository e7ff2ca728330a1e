#pragma once
// The body of a back-office answer, gathered in memory that is wiped when it is released. Token answers
// and the device record with the branch's LAN secret pass through it, so no byte of theirs is left
// behind in freed memory of ours; libcurl's own receive buffer is beyond our reach.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "records/secure.hpp"

namespace api {

class AnswerBody {
 public:
  // The room reserved before anything is known, and the most reserved up front for a declared length
  // (a larger body grows past it).
  static constexpr std::size_t FIRST_ROOM = 1024;
  static constexpr std::size_t MOST_UP_FRONT = 8 * 1024 * 1024;

  AnswerBody();

  // Reserves room for the declared length, so the bytes do not move while they come in. A length
  // smaller than what is already held changes nothing.
  void expect(std::optional<std::uint64_t> content_length);

  // A chunk that does not fit moves the bytes into a new buffer at least twice as large; the old one
  // is wiped as it is released.
  void append(std::string_view chunk);

  std::string_view bytes() const { return bytes_; }
  std::size_t room() const { return bytes_.capacity(); }

  // The bytes as text, each invalid UTF-8 sequence replaced by U+FFFD. Valid bytes are handed over as
  // they are; otherwise the text goes into a new wiping buffer sized once for it. Leaves the body empty.
  secure::String take_text();

 private:
  secure::String bytes_;
};

}  // namespace api
