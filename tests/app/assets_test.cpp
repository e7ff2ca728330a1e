/*
 * Checks what the app's asset table serves for a path: key, bytes, content type and policy header.
 * The EmbeddedAssets tests compare the table built into the program with the front-end build on
 * disk, taking their expectations from that folder at run time, so the folder must hold the same
 * build that was embedded. The AssetFallbacks tests compress a few files of their own into small
 * tables, to reach path rules and damaged data that the real build does not show.
 */
#include "app/assets.hpp"

#include "app/csp.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace assets_test {

namespace fs = std::filesystem;

const fs::path dist{VORLEK_FRONTEND_DIST};

// Binary mode keeps the bytes as they are, which the hashes and exact comparisons need. A file
// that cannot be opened reads as empty text, so the mistake shows up as a failed comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a hash source as a policy writes it, single quotes included. The 32 digest bytes become
// 44 base64 characters; EVP_EncodeBlock also writes a closing zero byte, which the 64-byte buffer
// has room for and the resize to the returned length cuts off.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string base64(64, '\0');
  base64.resize(static_cast<size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length))));
  return "'sha256-" + base64 + "'";
}

// The key of the module script the built root document loads.
std::string root_script_key() {
  // The pattern follows the tag exactly as the build writes it, attribute order included. When it
  // does not match, the result is empty, which the first test checks before using it.
  const std::string root = read_file(dist / "index.html");
  std::smatch match;
  const std::regex script{R"re(<script type="module" crossorigin src="(/assets/[^"]+\.js)"></script>)re"};
  return std::regex_search(root, match, script) ? match[1].str() : std::string{};
}

const app::AssetTable& table() { return app::AssetTable::embedded(); }

// The policy's script sources: 'self', then the hash of every script of the build (the root script and
// the chunks it imports on demand), sorted.
std::string script_sources() {
  std::vector<std::string> hashes;
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file() && entry.path().extension() == ".js") hashes.push_back(sha256_source(read_file(entry.path())));
  // A directory is walked in no fixed order, so the hashes are sorted as text to make the expected
  // policy the same on each run.
  std::ranges::sort(hashes);
  std::string sources = "script-src 'self'";
  for (const auto& hash : hashes) sources += " " + hash;
  return sources;
}

TEST(EmbeddedAssets, RootPathsGiveTheRootDocumentWithThePolicyHeader) {
  const std::string script = root_script_key();
  ASSERT_FALSE(script.empty());
  // The leading slash has to go: joining a path that starts with "/" to dist would replace dist
  // instead of extending it.
  const std::string hash = sha256_source(read_file(dist / script.substr(1)));
  const std::string sources = script_sources();
  // Checks the helper itself: the script that the root document loads must be among the hashed
  // files.
  EXPECT_NE(sources.find(hash), std::string::npos);
  for (const char* path : {"", "/", "/index.html", "index.html"}) {
    SCOPED_TRACE(path);
    const auto response = table().get(path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->key, "/index.html");
    EXPECT_EQ(response->bytes, read_file(dist / "index.html"));
    EXPECT_EQ(response->content_type, "text/html");
    // Matching the end of the header, separator included, shows that the script sources are a
    // directive of their own, that they come last and that nothing follows them.
    EXPECT_TRUE(response->content_security_policy.ends_with("; " + sources))
        << response->content_security_policy;
  }
}

TEST(EmbeddedAssets, RootDocumentShowsTheTitleAndLoadsItsScriptBeforeItsStyleSheet) {
  const std::string root = table().get("/")->bytes;
  EXPECT_NE(root.find("<html lang=\"en\" data-theme=\"light\">"), std::string::npos);
  EXPECT_NE(root.find("<title>Vorlek Till</title>"), std::string::npos);
  EXPECT_NE(root.find("<div id=\"app\"></div>"), std::string::npos);
  const auto script = root.find("<script type=\"module\" crossorigin src=\"/assets/");
  const auto style = root.find("<link rel=\"stylesheet\" crossorigin href=\"/assets/");
  ASSERT_NE(script, std::string::npos);
  ASSERT_NE(style, std::string::npos);
  EXPECT_LT(script, style);
  // The policy allows no inline script or style.
  EXPECT_EQ(std::regex_search(root, std::regex{"<script(?![^>]*\\ssrc=)[^>]*>"}), false);
  // The unclosed tag also matches a style element with attributes, while the link to the style
  // sheet does not contain this text.
  EXPECT_EQ(root.find("<style"), std::string::npos);
}

TEST(EmbeddedAssets, EachFileOfTheBuildGivesItsExactBytesAndContentType) {
  const std::map<std::string, std::string> content_types{
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"}, {".png", "image/png"}, {".svg", "image/svg+xml"}};
  size_t files = 0;
  size_t scripts = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    if (entry.path().extension() == ".js") ++scripts;
    // Turns a file's place in the build into its key, so dist/assets/a.js becomes "/assets/a.js";
    // generic_string gives forward slashes on each platform.
    const std::string key = "/" + entry.path().lexically_relative(dist).generic_string();
    SCOPED_TRACE(key);
    const auto response = table().get(key);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->key, key);
    EXPECT_EQ(response->bytes, read_file(entry.path()));
    // A file type missing from the map stops the test here with the key in the trace; the at call
    // below would throw instead. A new type in the build needs an entry above.
    ASSERT_TRUE(content_types.contains(entry.path().extension().string()));
    EXPECT_EQ(response->content_type, content_types.at(entry.path().extension().string()));
    EXPECT_EQ(response->content_security_policy.empty(), key != "/index.html");
  }
  // The loop found each file in the table, so an equal count shows that the table holds nothing
  // beyond the build.
  EXPECT_EQ(table().entries().size(), files);
  EXPECT_EQ(table().script_hashes("/index.html").size(), scripts);
}

TEST(EmbeddedAssets, UnknownPathsEndWithTheRootDocumentNeverAnotherEntry) {
  const std::string script = root_script_key();
  const std::string root = read_file(dist / "index.html");
  // Includes near misses of a real key: the root script without its ".js", the same key with one
  // character added, and the root document in capitals. None may be matched loosely to an existing
  // entry.
  for (const std::string& path : {std::string("/assets/index-AAAAAAAA.js"), std::string("/assets/missing.css"),
                                  std::string("/assets/"), std::string("/assets"), std::string("/nowhere"),
                                  script.substr(0, script.size() - 3), script + "x", std::string("/INDEX.HTML")}) {
    SCOPED_TRACE(path);
    const auto response = table().get(path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->key, "/index.html");
    EXPECT_EQ(response->bytes, root);
    EXPECT_EQ(response->content_type, "text/html");
    EXPECT_FALSE(response->content_security_policy.empty());
  }
}

// A small table of our own, for the fallbacks the build's single document cannot show.
std::string compress(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  // Goes in as the room available and comes back as the length of the stream, to which the buffer
  // is then cut.
  size_t size = out.size();
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                        &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// Holds the plain files, their compressed streams and the table entries made from both. All
// streams are built before the first entry, so no later push_back can move a stream that an entry
// was made from. Both loops walk the same map, so index i pairs each key with its own stream.
struct SmallSite {
  std::map<std::string, std::string> files;  // key, plain bytes
  std::vector<std::string> streams;
  std::vector<app::StoredAsset> entries;  // sorted by key, as the map

  explicit SmallSite(std::map<std::string, std::string> plain_files) : files(std::move(plain_files)) {
    for (const auto& [key, plain] : files) streams.push_back(compress(plain));
    size_t i = 0;
    for (const auto& [key, plain] : files) entries.push_back({key, streams[i++]});
  }
  app::AssetTable table() const { return app::AssetTable{entries, {}}; }
};

// So many equal bytes compress to a very small stream, so unpacking has to cope with output far
// larger than its input.
const std::string big_script(300000, 'x');

TEST(AssetFallbacks, PathTriesHtmlThenFolderIndexThenRootDocument) {
  const SmallSite site{{{"/about.html", "about"}, {"/assets/big.js", big_script}, {"/index.html", "root"},
                        {"/shop/index.html", "shop"}}};
  struct Case {
    const char* path;
    const char* key;
  };
  // "/assets/big" ends at the root document because only ".html" and "/index.html" are tried as
  // endings, not ".js". "/About.html" does so because keys are compared with case.
  for (const auto& c : {Case{"/about", "/about.html"}, Case{"/shop", "/shop/index.html"},
                        Case{"/shop/", "/shop/index.html"}, Case{"/assets/big.js", "/assets/big.js"},
                        Case{"/assets/big", "/index.html"}, Case{"/About.html", "/index.html"},
                        Case{"", "/index.html"}}) {
    SCOPED_TRACE(c.path);
    const auto response = site.table().get(c.path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->key, c.key);
    EXPECT_EQ(response->bytes, site.files.at(c.key));
  }
}

// The ".html" step still works without a root document; only the last fallback is gone, so even
// "/" finds nothing.
TEST(AssetFallbacks, WithoutRootDocumentAnUnknownPathIsNotFound) {
  const SmallSite site{{{"/about.html", "about"}}};
  EXPECT_FALSE(site.table().get("/nowhere"));
  EXPECT_FALSE(site.table().get("/"));
  EXPECT_EQ(site.table().get("/about")->bytes, "about");
}

TEST(AssetFallbacks, DamagedStreamGivesNothing) {
  const std::string good = compress("some text that is long enough to compress");
  // A stream cut in half, a whole one with bytes after its end, text that was never compressed,
  // and no bytes at all. The second shows that unpacking must use up the stream exactly.
  const std::string streams[] = {good.substr(0, good.size() / 2), good + "tail", "not a brotli stream", ""};
  for (const auto& stream : streams) {
    const app::StoredAsset entry{"/a.js", stream};
    EXPECT_FALSE(app::AssetTable({&entry, 1}, {}).find("/a.js"));
  }
}

}  // namespace assets_test
