/*
 * Turns the byte stream of a text-printing scale into one stable weight in grams. Bytes from the
 * link gather in received_, take_frame cuts whole frames off its front, parse_frame turns each
 * into a weight, an overload or an underload, and read_weight decides whether to return, fail or
 * wait for more. The ContinuousFormat steers both cutting and parsing, so the two must be given
 * the same one. read_weight empties the link and received_ before it listens, since older bytes
 * may show an older weight.
 */
#include "devices/continuous_scale.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <thread>
#include <utility>

#include "records/try.hpp"

namespace scale {

namespace {

namespace e = scale_error;
using namespace std::chrono_literals;
using serial::Clock;

// Bounds the wait for one answer when the scale has to be asked; after it the request is sent
// again if the caller's limit allows.
constexpr auto request_wait = 1s;
constexpr auto moving_pause = 100ms;
constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view spaces = " \t\n\v\f\r";

// The spans point into static arrays, so they stay valid after the return; local arrays would
// leave the caller with dangling bytes.
std::span<const std::uint8_t> terminator_bytes(FrameTerminator terminator) {
  static constexpr std::array<std::uint8_t, 1> cr{0x0D};
  static constexpr std::array<std::uint8_t, 1> lf{0x0A};
  static constexpr std::array<std::uint8_t, 2> cr_lf{0x0D, 0x0A};
  static constexpr std::array<std::uint8_t, 1> etx{0x03};
  switch (terminator) {
    case FrameTerminator::Cr: return cr;
    case FrameTerminator::Lf: return lf;
    case FrameTerminator::CrLf: return cr_lf;
    case FrameTerminator::Etx: return etx;
  }
  return cr;
}

// The bytes as UTF-8, each invalid sequence (its longest valid beginning) replaced by U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Every round consumes at least one byte, so malformed input cannot stall the loop. E2 82 41
  // gives one U+FFFD for the cut-off pair, then the letter A.
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = bytes[i];
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Length 0 marks a byte that cannot begin a sequence (80 to C1, F5 to FF). low and high bound
    // the second byte alone: they shut out overlong forms after E0 and F0, surrogates after ED and
    // values above U+10FFFF after F4.
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    std::size_t taken = 1;
    for (; taken < length && i + taken < bytes.size(); ++taken) {
      const auto next = bytes[i + taken];
      if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) break;
    }
    if (length != 0 && taken == length)
      out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
    else
      out += replacement;
    // taken stops short of the byte that broke the sequence, so that byte is looked at again as a
    // possible lead.
    i += taken;
  }
  return out;
}

bool is_space(char c) { return spaces.find(c) != std::string_view::npos; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool contains(std::string_view text, const std::optional<std::string>& marker) {
  return marker && text.find(*marker) != std::string_view::npos;
}

// Whole digits followed by the kept fraction digits as one number, or nothing when it does not fit.
std::optional<std::int64_t> decimal_number(std::string_view digits) {
  std::int64_t value = 0;
  for (const char c : digits) {
    const int digit = c - '0';
    // Tests the next step before taking it, as signed overflow is undefined. 922337203685477580
    // still accepts a 7, which gives exactly the maximum, but not an 8.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

namespace continuous {

// With start byte 02 and terminator CR, a buffer of "xx", 02, "12", CR, "3" yields "12" and keeps
// "3" for the next call.
std::optional<std::vector<std::uint8_t>> take_frame(const ContinuousFormat& format, std::vector<std::uint8_t>& buffer) {
  const auto terminator = terminator_bytes(format.terminator);
  // The start byte is not part of the content, so the terminator is looked for after it.
  const std::size_t skip = format.start_byte ? 1 : 0;
  for (;;) {
    if (format.start_byte) {
      const auto start = std::ranges::find(buffer, *format.start_byte);
      if (start == buffer.end()) return std::nullopt;
      // Puts the start byte at index 0, which skip and the length test below rely on.
      buffer.erase(buffer.begin(), start);
    }
    if (buffer.size() < terminator.size()) return std::nullopt;
    const auto found = std::ranges::search(buffer.begin() + static_cast<std::ptrdiff_t>(std::min(skip, buffer.size())),
                                           buffer.end(), terminator.begin(), terminator.end());
    if (found.empty()) {
      if (buffer.size() < longest_frame) return std::nullopt;
      // The overlong run is given up, but its last bytes stay: with CR LF, a CR that has just
      // arrived can still pair with an LF in the next read.
      buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(terminator.size()));
      continue;
    }
    // Counted from the start byte when there is one, so the content can be 126 bytes long with a
    // start byte and 127 without.
    const auto at = static_cast<std::size_t>(found.begin() - buffer.begin());
    std::vector<std::uint8_t> content;
    if (at < longest_frame) content.assign(buffer.begin() + static_cast<std::ptrdiff_t>(skip), found.begin());
    buffer.erase(buffer.begin(), found.end());
    if (at < longest_frame) return content;
  }
}

std::vector<std::string> letter_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    const bool upper = c >= 'A' && c <= 'Z';
    if (upper || (c >= 'a' && c <= 'z')) {
      word += upper ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is emptied before the next word is
      // gathered.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::expected<FrameReading, ScaleError> parse_frame(const ContinuousFormat& format,
                                                    std::span<const std::uint8_t> content) {
  const auto refuse = [&](std::string_view text) {
    return std::unexpected(ScaleError{e::ProtocolError{std::string(text) + hex_bytes(content)}});
  };
  const auto text = lossy_utf8(content);
  // Checked first and over the whole frame, so a reading in pounds is refused even when the frame
  // also carries an overload marker. Whole words are compared: "12.5lb" is caught because the
  // digits end the run before "lb".
  static constexpr std::array<std::string_view, 7> foreign_units{"lb", "oz", "lbs", "pound", "ounce", "pounds", "ounces"};
  for (const auto& word : letter_words(text))
    if (std::ranges::find(foreign_units, word) != foreign_units.end())
      return std::unexpected(ScaleError{e::WrongUnit{word}});
  // Decided before the number is looked for, since an overloaded scale may print none.
  if (contains(text, format.overload_marker)) return FrameOverload{};
  if (contains(text, format.underload_marker)) return FrameUnderload{};

  FrameWeight reading;
  // The unstable marker outranks the stable one. If the format names both, a frame with neither
  // counts as moving; if it names the unstable one alone, its absence means stable. With no marker
  // named, stable stays empty and the driver has to judge.
  if (format.stable_marker) reading.stable = contains(text, format.stable_marker);
  if (format.unstable_marker) {
    if (contains(text, format.unstable_marker)) reading.stable = false;
    else if (!reading.stable) reading.stable = true;
  }
  if (format.net_marker) reading.net = contains(text, format.net_marker);

  std::string field;
  std::string rest;
  bool minus_before = false;
  if (format.weight_start && format.weight_length) {
    const auto start = *format.weight_start;
    const auto length = *format.weight_length;
    // Written as a subtraction, which the first test keeps from wrapping; start + length could
    // overflow for large settings.
    if (start > content.size() || length > content.size() - start)
      return refuse("the frame is shorter than the weight field: ");
    // Cut from the raw bytes, not from text: a replaced byte takes three bytes there and would
    // shift the positions.
    field = lossy_utf8(content.subspan(start, length));
    rest = lossy_utf8(content.subspan(start + length));
    // A sign may be printed apart from the fixed field, so a minus anywhere before it counts.
    minus_before = std::ranges::find(content.first(start), '-') != content.first(start).end();
  } else {
    const auto digit = std::ranges::find_if(text, is_digit);
    if (digit == text.end()) return refuse("no weight in the frame: ");
    // Steps back over spaces to reach a sign, so "-  1.250" keeps its minus. If no sign is found,
    // begin returns to the digit.
    auto begin = digit;
    while (begin != text.begin() && is_space(*(begin - 1))) --begin;
    if (begin != text.begin() && (*(begin - 1) == '+' || *(begin - 1) == '-')) --begin;
    else begin = digit;
    // A separator belongs to the number only when a digit follows it, so "1.250." ends after the
    // zero.
    auto end = digit;
    while (end != text.end() &&
           (is_digit(*end) || ((*end == '.' || *end == ',') && end + 1 != text.end() && is_digit(*(end + 1)))))
      ++end;
    field.assign(begin, end);
    rest.assign(end, text.end());
  }

  std::erase_if(field, is_space);
  bool negative = false;
  if (field.starts_with('-')) {
    negative = true;
    field.erase(0, 1);
  } else {
    field.erase(0, std::min(field.find_first_not_of('+'), field.size()));
  }

  const char separator = format.decimal_separator == DecimalSeparator::Point ? '.' : ',';
  const char other = separator == '.' ? ',' : '.';
  // Refuses rather than guesses: with a decimal point set, "1,250" could mean 1250 or 1.25.
  if (field.find(other) != std::string::npos || std::ranges::count(field, separator) > 1)
    return refuse("the weight uses digit grouping or a separator the settings do not name, so it is ambiguous: ");
  std::string whole;
  std::string fraction;
  if (const auto at = field.find(separator); at != std::string::npos) {
    whole = field.substr(0, at);
    fraction = field.substr(at + 1);
  } else if (format.implied_decimals == 0) {
    whole = field;
  } else {
    const auto decimals = static_cast<std::size_t>(format.implied_decimals);
    // Zeros in front guarantee one whole digit: with three implied decimals "5" becomes "0005",
    // read as 0.005. A field with a printed separator does not come here.
    if (field.size() < decimals + 1) field.insert(0, decimals + 1 - field.size(), '0');
    whole = field.substr(0, field.size() - decimals);
    fraction = field.substr(field.size() - decimals);
  }
  if ((whole.empty() && fraction.empty()) || !std::ranges::all_of(whole, is_digit) ||
      !std::ranges::all_of(fraction, is_digit))
    return refuse("the weight field is not a number: ");

  std::optional<WeightUnit> shown;
  // Only the first word after the weight names the unit: "1.250 kg ST" shows kilograms, "1.250 ST
  // kg" shows no unit.
  if (const auto words = letter_words(rest); !words.empty()) {
    if (words.front() == "kg") shown = WeightUnit::FixedKilograms;
    else if (words.front() == "g") shown = WeightUnit::FixedGrams;
  }
  if (format.unit == WeightUnit::FromFrame && !shown) return refuse("no kg or g after the weight: ");
  if (format.unit != WeightUnit::FromFrame && shown && *shown != format.unit)
    return refuse("the frame shows a different unit from the scale settings: ");
  const auto unit = shown.value_or(format.unit);

  // Three kept decimals of a kilogram make the joined digits grams: "1.2" becomes 1 and "200", so
  // 1200. "1.2345" keeps "234" and rounds up to 1235.
  const std::size_t kept = unit == WeightUnit::FixedKilograms ? 3 : 0;
  bool round_up = false;
  if (fraction.size() > kept) {
    round_up = fraction[kept] >= '5';
    fraction.resize(kept);
  }
  fraction.resize(kept, '0');
  auto grams = decimal_number((whole.empty() ? std::string("0") : whole) + fraction);
  // The rounding may push a number that just fits past the top.
  if (!grams || (round_up && *grams == std::numeric_limits<std::int64_t>::max()))
    return refuse("the weight does not fit: ");
  reading.grams = *grams + (round_up ? 1 : 0);
  // The sign comes after the rounding, so halves move away from zero: -1.2345 kg gives -1235. A
  // minus both before and inside the field negates once.
  if (negative || minus_before) reading.grams = -reading.grams;
  return reading;
}

}  // namespace continuous

ContinuousDriver::ContinuousDriver(serial::SerialLink link, std::string description, std::int64_t capacity_grams,
                                   StabilityRule stability, ContinuousFormat format)
    : link_(std::move(link)),
      description_(std::move(description)),
      capacity_grams_(capacity_grams),
      stability_(stability),
      format_(std::move(format)) {}

std::expected<ScaleWeight, ScaleError> ContinuousDriver::read_weight(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  VORLEK_TRY_VOID(link_.discard_input());
  received_.clear();
  StabilityWindow window(stability_);
  std::optional<ScaleError> remembered;
  bool unstable_seen = false;
  // A streaming scale's first frame may have begun before the buffer was emptied.
  bool drop_next = format_.request.empty() && !format_.start_byte;
  const bool asks = !format_.request.empty();
  std::array<std::uint8_t, serial::read_block> block;
  while (Clock::now() < deadline) {
    auto attempt_deadline = deadline;
    if (asks) {
      // Each request starts from an empty buffer, so a late answer to the previous one is less
      // likely to be taken for this one.
      VORLEK_TRY_VOID(link_.discard_input());
      received_.clear();
      VORLEK_TRY_VOID(link_.send(format_.request));
      attempt_deadline = std::min(Clock::now() + request_wait, deadline);
    }
    // Looks at the leftovers before reading, because one read may bring several frames from a
    // streaming scale.
    auto frame = continuous::take_frame(format_, received_);
    while (!frame && Clock::now() < attempt_deadline) {
      VORLEK_TRY(const auto count, link_.read_until(block, attempt_deadline));
      serial::append_received(received_, std::span(block).first(count));
      frame = continuous::take_frame(format_, received_);
    }
    if (!frame) continue;
    if (std::exchange(drop_next, false)) continue;
    auto reading = continuous::parse_frame(format_, *frame);
    if (!reading) {
      // A wrong unit will not mend itself by waiting, so it ends the call; other unreadable frames
      // may be line noise and are only remembered.
      if (reading.error().is<scale_error::WrongUnit>()) return std::unexpected(reading.error());
      remembered = reading.error();
      continue;
    }
    if (std::holds_alternative<continuous::FrameOverload>(*reading)) return std::unexpected(ScaleError{e::Overload{}});
    if (std::holds_alternative<continuous::FrameUnderload>(*reading))
      return std::unexpected(ScaleError{e::Underload{}});
    const auto& weight = std::get<continuous::FrameWeight>(*reading);
    // The range is checked before stability, so a negative or too heavy weight ends the call even
    // while it is still moving.
    if (weight.grams < 0) return std::unexpected(ScaleError{e::Underload{}});
    if (weight.grams > capacity_grams_) return std::unexpected(ScaleError{e::Overload{}});
    // The window receives only weights whose frame does not state its stability; a marker decides
    // alone.
    const bool stable = weight.stable ? *weight.stable : window.push(weight.grams, Clock::now());
    if (stable) return ScaleWeight{weight.grams, std::chrono::system_clock::now(), weight.net, true};
    // Spaces out the requests; a streaming scale sets its own pace.
    if (asks) std::this_thread::sleep_for(moving_pause);
    unstable_seen = true;
  }
  // A moving weight proves that the scale can be read, so it outranks a remembered bad frame, and
  // Timeout is left for when neither was seen.
  if (unstable_seen) return std::unexpected(ScaleError{e::Unstable{}});
  if (remembered) return std::unexpected(*remembered);
  return std::unexpected(ScaleError{e::Timeout{}});
}

std::expected<void, ScaleError> ContinuousDriver::send_command(std::span<const std::uint8_t> command,
                                                               std::string_view what) {
  if (command.empty())
    return std::unexpected(ScaleError{
        e::NotSupported{"no " + std::string(what) + " command is set for this scale; use the scale's own key"}});
  return link_.send(command);
}

std::expected<void, ScaleError> ContinuousDriver::zero() { return send_command(format_.zero_command, "zero"); }

std::expected<void, ScaleError> ContinuousDriver::tare() { return send_command(format_.tare_command, "tare"); }

}  // namespace scale
