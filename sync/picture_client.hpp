#pragma once
// The picture client: downloads catalogue pictures from the picture servers named by their addresses. A client
// of its own beside the back-office client: no token, no JSON, its own time limits, a byte cap, and redirects
// followed by the download itself so that every hop is checked.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sync/https.hpp"
#include "sync/image_error.hpp"

namespace images {

// What the picture worker passes when it builds its client.
inline constexpr std::uint64_t PICTURE_BYTE_CAP = 10'485'760;
// GIF and AVIF are stored without shrinking, so they are held to this already at download.
inline constexpr std::uint64_t UNSHRUNK_BYTE_CAP = 2'097'152;
// At most this many redirects are followed in one download.
inline constexpr std::size_t MAX_REDIRECTS = 4;

inline constexpr std::string_view PICTURE_ACCEPT = "image/avif,image/webp,image/png,image/jpeg,image/gif";

// 10 s to connect, 20 s for the answer's head, 20 s for each read of the body.
https::Limits picture_limits();

// Built once per pass and shared read-only by its download threads.
struct PictureClient {
  std::uint64_t max_bytes = PICTURE_BYTE_CAP;
  bool https_only = true;
  std::shared_ptr<const https::Client> transport;

  // Whether the address, once trimmed, is an absolute https (or, without https_only, http) URL with a host.
  bool allows(std::string_view address) const;
};

std::expected<PictureClient, ImageError> http_client(std::string_view user_agent, std::uint64_t max_bytes,
                                                     bool https_only, const https::Limits& limits = picture_limits());

// Decides one redirect, given the addresses already requested in this download (the first included): none
// to follow it, else the refusal that fails the download.
std::optional<std::string> redirect_rule(std::span<const std::string> requested, std::string_view next,
                                         bool https_only);

// One blocking download with the type, size and redirect checks. Setting `stop` ends it at once, as a
// Download error.
std::expected<Picture, ImageError> download(const PictureClient& client, std::string_view address,
                                            const std::atomic<bool>* stop = nullptr);

// A failed request or body read as a picture error.
ImageError read_error(const https::Failure& failure);

}  // namespace images
