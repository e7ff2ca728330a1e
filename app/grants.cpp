/*
 * Decides whether a call from the page may go ahead. The list of permitted keys is built once from
 * the till's command names and the shell's own keys; check_call then splits the key, tests the
 * caller and looks the whole key up in that list. A call that fails one of these tests gets the
 * same form of refusal.
 */
#include "app/grants.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "commands/command_names.hpp"
#include "commands/plugin.hpp"

namespace app {
namespace {

constexpr std::string_view key_prefix = "plugin:";

constexpr std::array<std::string_view, 15> shell_key_list{
    "plugin:folders|documents",
    "plugin:folders|downloads",
    "plugin:process|exit",
    "plugin:process|restart",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|install",
    "plugin:updater|download_and_install",
    "plugin:window|minimize",
    "plugin:window|set_fullscreen",
    "plugin:window|set_always_on_top",
    "plugin:window|is_fullscreen",
    "plugin:window|back_at_sign_in",
    "plugin:window|at_rest",
    "plugin:window|take_handover",
};

std::vector<std::string> make_keys() {
  std::vector<std::string> keys;
  for (const auto name : commands::command_names())
    keys.push_back(std::string(key_prefix) + std::string(commands::Plugin::name) + "|" + std::string(name));
  for (const auto key : shell_key_list) keys.emplace_back(key);
  // unique drops only neighbouring duplicates, and check_call searches by halves, so both need the
  // sorted order.
  std::ranges::sort(keys);
  const auto [first, last] = std::ranges::unique(keys);
  keys.erase(first, last);
  return keys;
}

// Made once, read without a lock from any thread.
const std::vector<std::string>& keys() {
  static const std::vector<std::string> list = make_keys();
  return list;
}

}  // namespace

std::optional<CallKey> split_key(std::string_view key) {
  if (!key.starts_with(key_prefix)) return std::nullopt;
  key.remove_prefix(key_prefix.size());
  const auto bar = key.find('|');
  // "plugin:process|exit" gives "process" and "exit"; "plugin:|exit" is refused for its empty
  // facility. Later bars stay in the command.
  if (bar == std::string_view::npos || bar == 0) return std::nullopt;
  return CallKey{key.substr(0, bar), key.substr(bar + 1)};
}

std::span<const std::string_view> shell_keys() { return shell_key_list; }

std::span<const std::string> granted_keys() { return keys(); }

std::string refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::expected<CallKey, std::string> check_call(std::string_view key, const Caller& caller) {
  const auto split = split_key(key);
  const std::string_view named = split ? split->command : key;
  // std::less<> compares the view with the stored strings without making a copy. The returned
  // parts are views into key, so its text must outlive them.
  if (!split || caller.window != main_window_label || !caller.own_pages ||
      !std::ranges::binary_search(keys(), key, std::less<>{}))
    return std::unexpected(refusal_text(named));
  return *split;
}

}  // namespace app
