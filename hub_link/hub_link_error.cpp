/*
 * Turns the reason of a failed hub exchange into one line of text.
 */
#include "hub_link/hub_link_error.hpp"

namespace hub_link {

std::string HubLinkError::message() const {
  switch (kind) {
    case Kind::Unreachable: return "the hub cannot be reached: " + description;
    case Kind::CertificateMismatch:
      return "the hub's certificate does not match the one the server says this branch's hub has";
    case Kind::NoCertificate: return "the server has not told this till the hub's certificate yet";
    // Status 409 with the text "busy" reads "the hub answered 409: busy".
    case Kind::Answered: return "the hub answered " + std::to_string(status) + ": " + description;
  }
  return {};
}

}  // namespace hub_link
