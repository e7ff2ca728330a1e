#pragma once
// What the page in the till's window may call. Every call names a key "plugin:<facility>|<command>";
// the key must be on a fixed list, granted to the window "main" while it shows the till's own pages.
// Nothing is denied and nothing is added while the program runs.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app {

inline constexpr std::string_view main_window_label = "main";

// Who makes a call: the label of the calling window and whether it shows the till's own pages.
struct Caller {
  std::string_view window;
  bool own_pages = false;
};

struct CallKey {
  std::string_view facility;
  std::string_view command;
};

// "plugin:<facility>|<command>" split in two; none for any other form.
std::optional<CallKey> split_key(std::string_view key);

// The shell's own keys on the list, beside one key per till command.
std::span<const std::string_view> shell_keys();

// Every key on the list, sorted.
std::span<const std::string> granted_keys();

// The plain text a refused call answers.
std::string refusal_text(std::string_view command);

// The key split in two when the caller may make the call; otherwise the refusal text.
std::expected<CallKey, std::string> check_call(std::string_view key, const Caller& caller);

}  // namespace app
