#pragma once
// The till's web pages, compiled into the program: a read-only table of brotli-compressed files.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app {

// One file of the frontend's build output: its key ("/index.html", "/assets/…") and its brotli stream.
struct StoredAsset {
  std::string_view key;
  std::string_view brotli;
};

// The answer to a page request.
struct AssetResponse {
  std::string key;  // the entry that answered
  std::string bytes;
  std::string_view content_type;
  std::string content_security_policy;  // HTML only; empty otherwise
};

inline constexpr std::string_view root_document = "/index.html";

class AssetTable {
 public:
  // entries sorted by key; script_hashes are the quoted 'sha256-…' sources of the table's scripts.
  AssetTable(std::span<const StoredAsset> entries, std::span<const std::string_view> script_hashes);

  // The pages compiled into this program.
  static const AssetTable& embedded();

  // The plain bytes of the entry at exactly this key, decompressed at each call; nothing when there is none.
  std::optional<std::string> find(std::string_view key) const;

  // The script hashes a document may run (every script of the build; documents have no inline ones).
  std::span<const std::string_view> script_hashes(std::string_view document) const;

  // The answer for a request path ("" and "/" mean the root document): the entry at the path, else at
  // "<path>.html", "<path>/index.html", and last the root document. Nothing only when the root document
  // is missing too.
  std::optional<AssetResponse> get(std::string_view path) const;

  std::span<const StoredAsset> entries() const { return entries_; }

 private:
  std::span<const StoredAsset> entries_;
  std::span<const std::string_view> script_hashes_;
};

// The content type served for a key, from its extension.
std::string_view content_type_of(std::string_view key);

// Defined by the source the build generates from the frontend's output.
std::span<const StoredAsset> embedded_assets();
std::span<const std::string_view> embedded_script_hashes();

}  // namespace app
