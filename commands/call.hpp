#pragma once
// What a command's handler works with: its call, its arguments read by key, and the road every handler
// takes: arguments first, then the core, then one core operation on the blocking pool, then one answer.
//
//   void sign_out(Call call) {
//     auto session = call.arg<Session>("session");
//     if (!session) return;  // refused and answered
//     std::move(call).run_on_core([s = std::move(*session)](till::Till& till) { return sign_out(till, s); });
//   }
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/command_error.hpp"
#include "commands/invoke.hpp"
#include "commands/web_views.hpp"
#include "core/errors.hpp"
#include "records/record_json.hpp"

namespace till {
class Till;
}

namespace commands {

struct Managed;
class PictureFolders;

// The call was refused while its arguments were read, and is answered.
struct Answered {};

class Call {
 public:
  Call(Invoke invoke, Managed& managed);
  Call(Call&&) noexcept = default;
  Call& operator=(Call&&) noexcept = default;

  const std::string& command() const { return command_; }
  const Reply& reply() const { return reply_; }
  // The screens' emitter, for the progress of a download the command runs.
  const Emitter& emitter() const;
  // The folders the window's picture scheme serves.
  PictureFolders& picture_folders() const;

  // A required argument, read by its record's reader. A missing key or a refusal answers the call.
  template <class T>
  std::expected<T, Answered> arg(std::string_view key) {
    return arg<T>(key, [](const json::Value& value) { return read_value<T>(value); });
  }
  // The same with a reader of its own: a function from the value to std::expected<T, std::string>.
  template <class T, class Read>
  std::expected<T, Answered> arg(std::string_view key, Read read) {
    const json::Value* value = find(key);
    if (!value) return refuse_missing(key);
    return take<T>(key, read(*value));
  }

  // A required argument read from its JSON text, so that its reader can refuse a key given twice: `read`
  // takes the text and gives std::expected<T, std::string>.
  template <class T, class Read>
  std::expected<T, Answered> text_arg(std::string_view key, Read read) {
    const std::optional<std::string> text = find_text(key);
    if (!text) return refuse_missing(key);
    return take<T>(key, read(std::string_view(*text)));
  }

  // An optional argument: absent and null both read as none.
  template <class T>
  std::expected<std::optional<T>, Answered> optional_arg(std::string_view key) {
    return optional_arg<T>(key, [](const json::Value& value) { return read_value<T>(value); });
  }
  template <class T, class Read>
  std::expected<std::optional<T>, Answered> optional_arg(std::string_view key, Read read) {
    const json::Value* value = find(key);
    if (!value || value->is_null()) return std::optional<T>();
    auto taken = take<T>(key, read(*value));
    if (!taken) return std::unexpected(taken.error());
    return std::optional<T>(std::move(*taken));
  }

  void resolve(std::string json_text) const { reply_.resolve(std::move(json_text)); }
  void reject(const CommandError& error) const { reply_.reject(error.to_json()); }

  // Takes the core and runs `op(till)` (a std::expected<R, errors::PosError>) on the blocking pool;
  // `write(result)` gives the JSON text that answers (a std::string, or a std::expected<std::string,
  // std::string> whose error is the rejection text). A failed start answers its stored error before
  // anything runs.
  template <class Op, class Write>
  void run_on_core(Op op, Write write) && {
    std::move(*this).run_on_core(std::move(op), std::move(write),
                                 [](errors::PosError error) { return CommandError::from_pos_error(std::move(error)); });
  }
  // The same for an operation with an error of its own: `reject(error)` gives its CommandError.
  template <class Op, class Write, class Reject>
  void run_on_core(Op op, Write write, Reject reject) && {
    std::move(*this).run_job([op = std::move(op), write = std::move(write),
                              reject = std::move(reject)](till::Till& till) mutable -> Answer {
      auto result = op(till);
      if (!result) return std::unexpected(reject(std::move(result.error())).to_json());
      using Written = std::remove_cvref_t<decltype(write(*result))>;
      if constexpr (std::is_same_v<Written, std::string>) {
        return write(*result);
      } else {
        auto text = write(*result);
        if (!text) return std::unexpected(json::Value(std::move(text.error())));
        return std::move(*text);
      }
    });
  }
  // For an operation without a result: answers null.
  template <class Op>
  void run_on_core(Op op) && {
    std::move(*this).run_job([op = std::move(op)](till::Till& till) mutable -> Answer {
      auto result = op(till);
      if (!result) return std::unexpected(CommandError::from_pos_error(std::move(result.error())).to_json());
      return std::string("null");
    });
  }

 private:
  // The resolving JSON text, or the rejection.
  using Answer = std::expected<std::string, json::Value>;
  using Job = std::move_only_function<Answer(till::Till&)>;

  template <class T>
  static std::expected<T, std::string> read_value(const json::Value& value) {
    auto read = json::from_value<T>(value);
    if (!read) return std::unexpected(std::move(read.error().message));
    return std::move(*read);
  }

  template <class T, class Read>
  std::expected<T, Answered> take(std::string_view key, Read&& result) {
    if (!result) return refuse(key, result.error());
    return T(std::move(*result));
  }

  // The argument's value; none when the key is missing or the payload is no object.
  const json::Value* find(std::string_view key) const;
  // The argument's text as received, or its parsed value written out when the transport gave no text.
  std::optional<std::string> find_text(std::string_view key) const;
  std::unexpected<Answered> refuse_missing(std::string_view key) const;
  std::unexpected<Answered> refuse(std::string_view key, std::string_view reason) const;
  void run_job(Job job) &&;

  std::string command_;
  json::Value payload_;
  std::string payload_text_;
  Reply reply_;
  Managed* managed_;
};

}  // namespace commands
