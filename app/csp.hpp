#pragma once
// The content security policy of the till's pages.

#include <span>
#include <string>
#include <string_view>

namespace app {

// The scheme under which the shell serves local files (item pictures) to the page, and its origin.
inline constexpr std::string_view asset_scheme = "asset";
inline constexpr std::string_view asset_origin = "asset://localhost";

// The origins the build lets pages send error reports to: empty unless the build was given some.
std::span<const std::string_view> report_origins();

// The policy sent with every HTML page: directives joined with "; ", ending with script-src 'self' and the
// given quoted 'sha256-…' sources of the scripts the page may run.
std::string content_security_policy(std::span<const std::string_view> script_hashes,
                                    std::span<const std::string_view> report_origins = app::report_origins());

}  // namespace app
