/*
 * Assembles the content security policy as one line of text. The fixed directives come first, and
 * the two variable lists, report origins and script hashes, are appended to the connect-src and
 * script-src directives they extend.
 */
#include "app/csp.hpp"

#include "app/build_settings.hpp"

#include <vector>

namespace app {

namespace {

// Splits at spaces, however many: "  a  b " gives "a" and "b". The words are views into the text,
// so it must outlive them.
std::vector<std::string_view> policy_words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const auto end = text.find(' ');
    words.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  return words;
}

// Each source brings its own leading space, so an empty list leaves the directive unchanged and
// still well formed.
void append_policy_sources(std::string& policy, std::span<const std::string_view> sources) {
  for (const auto source : sources) {
    policy += ' ';
    policy += source;
  }
}

}  // namespace

std::span<const std::string_view> report_origins() {
  static const std::vector<std::string_view> origins = policy_words(build_settings::report_origins);
  return origins;
}

std::string content_security_policy(std::span<const std::string_view> script_hashes,
                                    std::span<const std::string_view> report_origins) {
  // Calls to the till go through the web view's message handler, not a network origin: connect-src needs
  // nothing beyond 'self' and the report origins.
  std::string policy = "default-src 'self'; img-src 'self' data: asset: ";
  policy += asset_origin;
  policy += "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'self'";
  append_policy_sources(policy, report_origins);
  policy += "; script-src 'self'";
  append_policy_sources(policy, script_hashes);
  return policy;
}

}  // namespace app
