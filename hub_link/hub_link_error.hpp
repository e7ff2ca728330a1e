#pragma once
// Why an exchange of this till with the store hub failed.
#include <cstdint>
#include <string>
#include <utility>

namespace hub_link {

struct HubLinkError {
  enum class Kind {
    Unreachable,          // no connection, a time limit, a TLS failure or an unreadable answer
    CertificateMismatch,  // the hub presented a certificate other than the pinned one
    NoCertificate,        // no usable pin: nothing was sent
    Answered,             // the hub answered with a status its caller does not take
  };
  Kind kind = Kind::Unreachable;
  std::string description;  // Unreachable: the transport's text; Answered: the answer's text
  std::uint16_t status = 0;  // Answered only

  static HubLinkError unreachable(std::string description) { return {Kind::Unreachable, std::move(description), 0}; }
  static HubLinkError certificate_mismatch() { return {Kind::CertificateMismatch, {}, 0}; }
  static HubLinkError no_certificate() { return {Kind::NoCertificate, {}, 0}; }
  static HubLinkError answered(std::uint16_t status, std::string text) { return {Kind::Answered, std::move(text), status}; }

  std::string message() const;

  bool operator==(const HubLinkError&) const = default;
};

}  // namespace hub_link
