/*
 * Finds brotli-compressed pages by key in a sorted table and turns them into complete responses. A
 * request path enters through get, which tries several candidate keys; find looks up one key and
 * decompresses its stream; the key that matched then decides the content type and whether a policy
 * is attached. The table holds views, not copies, so the entries and hashes must outlive it.
 */
#include "app/assets.hpp"

#include "app/csp.hpp"

#include <brotli/decode.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace app {

namespace {

struct BrotliDecoderFree {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// The plain bytes of one brotli stream; nothing when the stream is damaged, cut short or followed by more.
std::optional<std::string> decompress_asset(std::string_view stream) {
  const std::unique_ptr<BrotliDecoderState, BrotliDecoderFree> state{
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)};
  if (!state) return std::nullopt;
  // A first guess at the plain size: a 2000-byte stream starts with 8000 bytes, a 1000-byte one
  // with the 4096 minimum.
  std::string plain(std::max<size_t>(stream.size() * 4, 4096), '\0');
  size_t written = 0;
  size_t available_in = stream.size();
  auto next_in = reinterpret_cast<const uint8_t*>(stream.data());
  for (;;) {
    size_t available_out = plain.size() - written;
    // Taken afresh each round, since the resize below may move the buffer.
    auto next_out = reinterpret_cast<uint8_t*>(plain.data() + written);
    const auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = plain.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      plain.resize(plain.size() * 2);
      continue;
    }
    // The whole stream was handed over at once, so a decoder asking for more input means it was
    // cut short.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    plain.resize(written);
    return plain;
  }
}

// "/assets/app.min.js" gives "js"; "/v1.2/readme" gives nothing, because its last dot belongs to a
// folder.
std::string_view asset_extension(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

}  // namespace

AssetTable::AssetTable(std::span<const StoredAsset> entries, std::span<const std::string_view> script_hashes)
    : entries_(entries), script_hashes_(script_hashes) {}

const AssetTable& AssetTable::embedded() {
  static const AssetTable table{embedded_assets(), embedded_script_hashes()};
  return table;
}

std::optional<std::string> AssetTable::find(std::string_view key) const {
  // Relies on the entries being sorted by key. The search yields the first key not less than the
  // one asked for, hence the equality test.
  const auto it = std::ranges::lower_bound(entries_, key, {}, &StoredAsset::key);
  if (it == entries_.end() || it->key != key) return std::nullopt;
  auto plain = decompress_asset(it->brotli);
  if (!plain) SPDLOG_ERROR("page asset {}: its stored stream does not decompress", key);
  return plain;
}

std::span<const std::string_view> AssetTable::script_hashes(std::string_view) const { return script_hashes_; }

std::optional<AssetResponse> AssetTable::get(std::string_view path) const {
  while (path.starts_with('/')) path.remove_prefix(1);
  const std::string key = path.empty() ? std::string(root_document) : "/" + std::string(path);
  const std::string folder = key.ends_with('/') ? key : key + "/";
  // "reports" tries "/reports", "/reports.html", "/reports/index.html" and "/index.html". An entry
  // that fails to decompress counts as a miss and the next is tried.
  for (const auto& candidate : {key, key + ".html", folder + "index.html", std::string(root_document)}) {
    auto bytes = find(candidate);
    if (!bytes) {
      spdlog::debug("page asset {}: no entry", candidate);
      continue;
    }
    // Key and type follow the candidate that matched: an unknown "/x.png" answered by the root
    // document goes out as text/html.
    AssetResponse response{.key = candidate, .bytes = std::move(*bytes), .content_type = content_type_of(candidate),
                           .content_security_policy = {}};
    if (asset_extension(candidate) == "html")
      response.content_security_policy = content_security_policy(script_hashes(candidate));
    return response;
  }
  SPDLOG_ERROR("page asset /{}: not found, and there is no root document", path);
  return std::nullopt;
}

std::string_view content_type_of(std::string_view key) {
  const auto extension = asset_extension(key);
  if (extension == "html") return "text/html";
  if (extension == "js") return "text/javascript";
  if (extension == "css") return "text/css";
  if (extension == "woff2") return "font/woff2";
  if (extension == "png") return "image/png";
  if (extension == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace app
