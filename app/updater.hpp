#pragma once
// The till's self-update: asks the update feed whether a newer version exists, downloads it, checks its
// minisign signature against the key built into the program and puts it in place of the program file.
// Feed: GET <server>/api/v1/pos/app-updates/linux/<arch>/<version>; 204 when there is nothing newer, else
// 200 {"version", "url", "signature"}, the signature being the signature file (or its base64 form).
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/build_settings.hpp"

namespace app::updater {

// The version the shell knows itself by (the core reports its own, older text).
inline constexpr std::string_view kShellVersion = build_settings::version;

// Where to ask and whom to trust. The program is built with them; there is no way to change them at run time.
struct Settings {
  std::string server;      // "https://host[:port]"; empty in a build without an update server
  std::string public_key;  // base64 of the minisign public-key file; empty in a build without a key
};

// The settings the program was built with.
Settings built_settings();

// What the frontend adds to a check.
struct CheckRequest {
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{30'000};
};

// An update the feed offers; `bytes` is filled by download once the signature holds.
struct Update {
  std::string version;
  std::string url;
  std::string signature;
  std::string current_version{kShellVersion};
  std::chrono::milliseconds timeout{30'000};  // the check's; for the download, the longest silence
  std::optional<std::string> bytes;
};

// The feed address for this machine: "<server>/api/v1/pos/app-updates/linux/<arch>/<kShellVersion>".
std::string feed_url(std::string_view server);

// None when the feed has nothing newer (204, or a version that is not newer than ours). Fails with a
// problem text on a build without server or key, a network failure or time-out, or an answer that does not
// read, and for an offered address that is not https.
std::expected<std::optional<Update>, std::string> check(const CheckRequest& request,
                                                        const Settings& settings = built_settings());

// Downloads the whole update and keeps the bytes in it only when the signature verifies over exactly them.
std::expected<void, std::string> download(Update& update, const Settings& settings = built_settings());

// Writes the downloaded bytes beside the program (mode 0755, flushed) and renames them over it.
std::expected<void, std::string> install(const Update& update, const std::filesystem::path& program);

// download, then install over the given program file.
std::expected<void, std::string> download_and_install(Update& update, const std::filesystem::path& program,
                                                      const Settings& settings = built_settings());

// Verifies a minisign signature ("Ed" or prehashed "ED") and its trusted comment over the bytes with the
// public key. Both texts may be the files themselves or their base64 form.
std::expected<void, std::string> verify_signature(std::string_view public_key, std::string_view signature,
                                                  std::string_view bytes);

// True when `offered` is a newer version than `current` (three numbers compared in order).
bool is_newer(std::string_view offered, std::string_view current);

}  // namespace app::updater
