#include "sync/answer_body.hpp"

#include <algorithm>
#include <utility>

#include "records/utf8_text.hpp"

namespace api {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Moves the bytes into a new buffer with room for at least `room` bytes; the old buffer is wiped as
// the allocator releases it.
void grow(secure::String& bytes, std::size_t room) {
  secure::String grown;
  grown.reserve(room);
  grown.append(bytes);
  bytes.swap(grown);
}

// Calls each(piece) for the pieces of the text with every invalid sequence replaced, in order.
template <class Each>
void for_each_piece(std::string_view bytes, Each&& each) {
  for (std::size_t i = 0; i < bytes.size();) {
    const utf8::Decoded d = utf8::decode(bytes.substr(i));
    if (d.length == 0) {
      each(REPLACEMENT);
      ++i;
    } else {
      each(bytes.substr(i, d.length));
      i += d.length;
    }
  }
}

}  // namespace

// Never in the buffer inside the object, which the allocator does not wipe and a move would copy.
AnswerBody::AnswerBody() { bytes_.reserve(FIRST_ROOM); }

void AnswerBody::expect(std::optional<std::uint64_t> content_length) {
  if (!content_length) return;
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(*content_length, MOST_UP_FRONT));
  if (wanted > bytes_.capacity()) grow(bytes_, wanted);
}

void AnswerBody::append(std::string_view chunk) {
  if (chunk.size() > bytes_.capacity() - bytes_.size())
    grow(bytes_, std::max(2 * bytes_.capacity(), bytes_.size() + chunk.size()));
  bytes_.append(chunk);
}

secure::String AnswerBody::take_text() {
  if (utf8::is_valid(bytes_)) {
    secure::String text = std::move(bytes_);
    bytes_.clear();
    return text;
  }
  std::size_t size = 0;
  for_each_piece(bytes_, [&](std::string_view piece) { size += piece.size(); });
  secure::String text;
  text.reserve(std::max(size, FIRST_ROOM));
  for_each_piece(bytes_, [&](std::string_view piece) { text.append(piece); });
  secure::String().swap(bytes_);
  return text;
}

}  // namespace api
