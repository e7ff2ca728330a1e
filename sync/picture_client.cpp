/*
 * Downloads one picture over HTTP, following redirects itself so that each new address passes the
 * same rules as the hops before it. A download checks the address, then the status, declared type
 * and declared length as the head arrives, then the size while the body comes in, and last whether
 * the bytes match the declared type. The handlers write into an Answer made anew for each hop,
 * while the list of requested addresses lasts for the whole download.
 */
#include "sync/picture_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "records/utf8_text.hpp"
#include "sync/picture_kinds.hpp"

namespace images {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

struct UrlParts {
  std::string text;  // the whole address, as libcurl writes it back
  std::string scheme;
  std::string host;
};

// libcurl allocates the text and the caller must release it with curl_free, so it is copied first.
// A part the address lacks gives no value.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

// Parses an absolute address, or one relative to `base` when given. Schemes libcurl does not speak still
// parse, so that they can be refused by name.
std::optional<UrlParts> parse_url(std::string_view text, std::optional<std::string_view> base = std::nullopt) {
  Url url(curl_url());
  if (!url) return std::nullopt;
  constexpr unsigned flags = CURLU_NON_SUPPORT_SCHEME;
  // Setting an address on a handle that already has one resolves it against the first: with base
  // path /a/b, the text c becomes /a/c. The base must therefore be set before the text.
  if (base && curl_url_set(url.get(), CURLUPART_URL, std::string(*base).c_str(), flags) != CURLUE_OK)
    return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), flags) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  auto whole = url_part(url.get(), CURLUPART_URL);
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (!whole || !scheme) return std::nullopt;
  parts.text = std::move(*whole);
  parts.scheme = std::move(*scheme);
  // A missing host is let through as empty here; allows turns such an address down.
  parts.host = url_part(url.get(), CURLUPART_HOST).value_or("");
  return parts;
}

// Other 3xx answers, such as 304, are not followed and end as a Status error.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A Content-Type value with a byte that is neither a tab nor visible ASCII counts as no value.
std::string printable_or_empty(std::string_view value) {
  const bool printable = std::ranges::all_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
  return printable ? std::string(value) : std::string();
}

// What one request of a download learns from the answer.
struct Answer {
  std::uint64_t limit = 0;
  std::string content_type;
  std::optional<std::string_view> kind;
  std::optional<ImageError> refused;  // set by the head check; the body is then not read
  std::vector<std::uint8_t> body;
};

ImageError download_failure(std::string text) { return ImageError{image_error::Download{std::move(text)}}; }

}  // namespace

https::Limits picture_limits() {
  https::Limits limits;
  limits.connect = std::chrono::seconds(10);
  limits.head = std::chrono::seconds(20);
  limits.body = std::chrono::seconds(20);
  limits.body_per_read = true;
  return limits;
}

// Ignores white space around the address, as download does when it builds the request. Plain http
// passes only when https_only is off; an address that cannot be parsed is refused.
bool PictureClient::allows(std::string_view address) const {
  const auto parts = parse_url(utf8::trim(address));
  if (!parts) return false;
  const bool scheme_ok = parts->scheme == "https" || (!https_only && parts->scheme == "http");
  return scheme_ok && !parts->host.empty();
}

std::expected<PictureClient, ImageError> http_client(std::string_view user_agent, std::uint64_t max_bytes,
                                                     bool https_only, const https::Limits& limits) {
  // Pictures are already packed: no Accept-Encoding, no other default header.
  auto transport = https::Client::make(user_agent, limits, https::Compression::None);
  if (!transport) return std::unexpected(download_failure(std::move(transport.error().description)));
  return PictureClient{max_bytes, https_only, std::move(*transport)};
}

std::optional<std::string> redirect_rule(std::span<const std::string> requested, std::string_view next,
                                         bool https_only) {
  // The list includes the first address, so its size is one more than the redirects followed so
  // far. If the maximum were 3, sizes 1 to 3 would pass and 4 would be refused, which allows
  // exactly 3 redirects.
  if (requested.size() > MAX_REDIRECTS) return "too many redirects";
  if (https_only) {
    const auto parts = parse_url(next);
    if (!parts || parts->scheme != "https") return "redirected to an address that is not https";
  }
  return std::nullopt;
}

ImageError read_error(const https::Failure& failure) { return download_failure(failure.description); }

std::expected<Picture, ImageError> download(const PictureClient& client, std::string_view address,
                                            const std::atomic<bool>* stop) {
  if (!client.allows(address)) return std::unexpected(ImageError{image_error::NotHttps{std::string(address)}});
  if (!client.transport) return std::unexpected(download_failure("the picture client is not set up"));

  // The last element is the address to fetch next and the base for a relative Location.
  std::vector<std::string> requested{std::string(utf8::trim(address))};
  for (;;) {
    Answer answer;
    https::Handlers handlers;
    handlers.on_head = [&](const https::Head& head) {
      // No body is needed for a redirect or an error; the status is judged after the exchange.
      if (head.status < 200 || head.status > 299) return https::Next::Stop;
      answer.content_type = printable_or_empty(head.header("Content-Type").value_or(""));
      answer.kind = kind_from_content_type(answer.content_type);
      if (!answer.kind) {
        answer.refused = ImageError{image_error::NotPicture{answer.content_type}};
        return https::Next::Stop;
      }
      answer.limit = client.max_bytes;
      // These two kinds get the lower of the client's limit and the fixed cap.
      if (*answer.kind == "gif" || *answer.kind == "avif") answer.limit = std::min(answer.limit, UNSHRUNK_BYTE_CAP);
      // Refuses before any body is read. Without a declared length, the count in on_body is what
      // enforces the limit.
      if (const auto declared = head.content_length(); declared && *declared > answer.limit) {
        answer.refused = ImageError{image_error::TooLarge{answer.limit}};
        return https::Next::Stop;
      }
      return https::Next::Continue;
    };
    // Never more than limit + 1 bytes are kept: one byte over is enough to refuse.
    handlers.on_body = [&](std::string_view chunk) {
      // With a limit of 1000, 990 bytes kept and a chunk of 50, room is 11; 11 bytes are taken,
      // and 1001 is over the limit, so reading stops.
      const std::uint64_t room = answer.limit + 1 - answer.body.size();
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, chunk.size()));
      answer.body.insert(answer.body.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
      return answer.body.size() > answer.limit ? https::Next::Stop : https::Next::Continue;
    };

    https::Request request;
    request.url = requested.back();
    request.headers = {{"Accept", std::string(PICTURE_ACCEPT)}};
    request.stop = stop;
    const auto outcome = client.transport->exchange(request, handlers);
    if (!outcome) return std::unexpected(read_error(outcome.error()));
    // Comes before the status checks, so that the reason found in the head is reported rather than
    // the empty body it left behind.
    if (answer.refused) return std::unexpected(std::move(*answer.refused));

    const std::uint16_t status = outcome->head.status;
    if (is_redirect(status)) {
      // A redirect without a Location falls through and is reported as a Status error.
      if (const auto location = outcome->head.header("Location")) {
        const auto next = parse_url(*location, requested.back());
        if (!next) return std::unexpected(download_failure("the redirect address cannot be read"));
        // The rule sees the resolved address, since a relative Location has no scheme of its own
        // to check.
        if (auto refusal = redirect_rule(requested, next->text, client.https_only))
          return std::unexpected(download_failure(std::move(*refusal)));
        requested.push_back(next->text);
        continue;
      }
    }
    if (status < 200 || status > 299) return std::unexpected(ImageError{image_error::Status{status}});
    if (answer.body.size() > answer.limit) return std::unexpected(ImageError{image_error::TooLarge{answer.limit}});
    // The header alone is not believed: a body whose bytes show another kind than the declared one
    // is refused, so the returned kind fits both.
    if (sniff_kind(answer.body) != answer.kind)
      return std::unexpected(ImageError{image_error::NotPicture{answer.content_type}});
    return Picture{std::move(answer.body), std::string(*answer.kind)};
  }
}

}  // namespace images
