/*
 * Checks how api::AnswerBody gathers an answer that arrives in chunks. A test may declare a length
 * with expect(), appends the bytes, and takes the text at the end. Besides the content, the tests
 * compare data pointers and room, which show when the buffer was allocated or moved.
 */
#include "sync/answer_body.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace {

using api::AnswerBody;

// Bytes that change from one position to the next, so a chunk in the wrong place shows.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // 7 shares no factor with 26, so each run of 26 bytes holds every letter once, and i / 26 shifts
  // the next run by one: byte 0 is 'a', byte 26 is 'b'. The pattern repeats only after 676 bytes.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return bytes;
}

void feed(AnswerBody& body, std::string_view bytes, std::size_t chunk) {
  // substr shortens the last chunk to what is left. `chunk` must not be 0, or the loop would not
  // advance.
  for (std::size_t at = 0; at < bytes.size(); at += chunk) body.append(bytes.substr(at, chunk));
}

TEST(AnswerBody, BytesArriveWholeAcrossSizesWithOrWithoutADeclaredLength) {
  // The sizes lie on both sides of 16 and of 1024, where a buffer is likely to change. Size 0
  // appends nothing at all.
  constexpr std::size_t sizes[] = {0, 1, 15, 16, 1023, 1024, 1025, 4097, 100'000, 1'000'003};
  enum class Declared { None, Exact, Smaller, Larger };
  constexpr Declared declared_kinds[] = {Declared::None, Declared::Exact, Declared::Smaller, Declared::Larger};
  constexpr std::size_t chunks[] = {7, 16'384};
  for (const std::size_t size : sizes) {
    const std::string sent = pattern(size);
    for (const Declared declared : declared_kinds) {
      for (const std::size_t chunk : chunks) {
        SCOPED_TRACE("size " + std::to_string(size) + ", declared " + std::to_string(static_cast<int>(declared)) +
                     ", chunks of " + std::to_string(chunk));
        AnswerBody body;
        switch (declared) {
          case Declared::None: break;
          case Declared::Exact: body.expect(size); break;
          case Declared::Smaller: body.expect(size / 3); break;  // a packed answer declares its packed length
          // For size 16 the smaller length is 5 and the larger one 33; neither may cut or pad the
          // bytes.
          case Declared::Larger: body.expect(size * 2 + 1); break;
        }
        feed(body, sent, chunk);
        ASSERT_EQ(body.bytes(), sent);
        const secure::String text = body.take_text();
        ASSERT_EQ(std::string_view(text), sent);
        // In allocated memory, which is wiped, never in the buffer inside the object.
        EXPECT_GE(text.capacity(), AnswerBody::FIRST_ROOM);
      }
    }
  }
}

TEST(AnswerBody, DeclaredLengthIsReservedUpFrontSoTheBytesNeverMove) {
  const std::string sent = pattern(300'000);
  AnswerBody body;
  body.expect(sent.size());
  // Read after expect() has reserved the room, so any later change of the pointer is a move.
  const char* first = body.bytes().data();
  EXPECT_GE(body.room(), sent.size());
  feed(body, sent, 1000);
  EXPECT_EQ(body.bytes().data(), first);
  EXPECT_EQ(body.bytes(), sent);
  // The text is handed over, not copied.
  EXPECT_EQ(body.take_text().data(), first);
}

TEST(AnswerBody, UpFrontRoomForAHugeDeclaredLengthIsCapped) {
  AnswerBody body;
  // No machine could reserve 2^50 bytes, so a declared length must not be taken at its word.
  body.expect(std::uint64_t{1} << 50);
  EXPECT_GE(body.room(), AnswerBody::MOST_UP_FRONT);
  EXPECT_LT(body.room(), 2 * AnswerBody::MOST_UP_FRONT);
}

TEST(AnswerBody, WithoutADeclaredLengthTheRoomAtLeastDoubles) {
  const std::string sent = pattern(1 << 20);
  AnswerBody body;
  std::size_t moves = 0;
  const char* at = body.bytes().data();
  for (std::size_t i = 0; i < sent.size(); i += 100) {
    body.append(std::string_view(sent).substr(i, 100));
    // A changed pointer means that the buffer moved. Growing by a fixed 1 KiB would move it about
    // a thousand times.
    if (body.bytes().data() != at) ++moves;
    at = body.bytes().data();
  }
  EXPECT_EQ(body.bytes(), sent);
  EXPECT_LE(moves, 10U);  // 1 KiB doubled ten times holds 1 MiB
}

TEST(AnswerBody, InvalidUtf8BecomesReplacementCharacters) {
  const struct {
    std::string_view sent;
    std::string_view text;
  } cases[] = {
      {"\"caf\xE9\"", "\"caf\xEF\xBF\xBD\""},
      {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a sequence cut short
      {"KSh \xE2\x82\xAC 5", "KSh \xE2\x82\xAC 5"},
  };
  // Each stray byte gets its own replacement: the cut-off E2 82 becomes two, while the complete E2
  // 82 AC passes unchanged.
  for (const auto& c : cases) {
    AnswerBody body;
    body.append(c.sent);
    const secure::String text = body.take_text();
    EXPECT_EQ(std::string_view(text), c.text) << c.sent;
    EXPECT_GE(text.capacity(), AnswerBody::FIRST_ROOM);
    // Taking the text leaves the body empty.
    EXPECT_TRUE(body.bytes().empty());
  }
}

}  // namespace
