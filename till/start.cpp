#include "till/start.hpp"

namespace till {

std::string user_agent(const HostConfig& config) {
  return "VorlekTill/" + config.app_version + " (" + config.platform + ")";
}

std::string text_before_dash(std::string_view text) { return std::string(text.substr(0, text.find('-'))); }

}  // namespace till
