/*
 * Carries an update through three steps held together by one Update value: check fills in version,
 * address and signature, download fetches the program into memory, and install writes it over the
 * program file. The bytes are stored in the Update only after verify_signature has accepted them,
 * and install refuses an Update without bytes, so the steps must run in that order. Every network
 * call goes through fetch, which caps the answer's size and leaves the status code to its caller.
 * Problems come back as texts, not exceptions, from the functions' own checks.
 */
#include "app/updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/build_settings.hpp"
#include "platform/files.hpp"
#include "records/bounded_json.hpp"
#include "sync/https.hpp"
#include "till/device_status.hpp"

namespace app::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFeedBodyLimit = 64 * 1024;
// The whole download is held in memory until it is verified, so this also bounds the memory its
// body takes.
constexpr std::size_t kDownloadLimit = 512ull * 1024 * 1024;

constexpr std::size_t kKeyIdBytes = 8;
// Two algorithm letters, the key id, then the key: 2 + 8 + 32 = 42 bytes once decoded. A signature
// has the same head and 64 bytes after it, 74 in all.
constexpr std::size_t kPublicKeyBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;
constexpr std::string_view kUntrusted = "untrusted comment:";
// The final space belongs to the prefix: the signed comment text starts right after it, and
// verify_signature cuts by this length.
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // The static runs sodium_init once, even with several threads calling. It returns 1 when the
  // library was already started, which counts as ready; only a negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Whitespace inside is skipped; anything else that is not base64 refuses the whole text.
std::optional<std::string> from_base64(std::string_view text) {
  // Decoded data is never longer than its base64 text, so this size is enough; the real length is
  // set afterwards. Empty text decodes to an empty string, not a failure, so callers must check
  // sizes.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// The file's lines; the text may be the file itself or its base64 form.
std::optional<std::vector<std::string>> file_lines(std::string_view text) {
  std::string file;
  if (text.starts_with(kUntrusted)) {
    file = std::string(text);
  } else {
    auto decoded = from_base64(text);
    if (!decoded) return std::nullopt;
    file = std::move(*decoded);
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A last line without a line end is kept, and a final line end adds no empty line. For "a\r\nb"
  // the first round cuts "a\r", drops the "\r" and moves start to 3; the second takes "b".
  while (start < file.size()) {
    std::size_t end = file.find('\n', start);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(start, end - start);
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  // Repeats the prefix test because decoded text has not had it yet.
  if (lines.empty() || !lines[0].starts_with(kUntrusted)) return std::nullopt;
  return lines;
}

std::string machine_arch() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return name.machine;
}

bool is_https(std::string_view url) { return url.starts_with("https://") && url.size() > 8; }

std::string failure_text(const https::Failure& failure, std::chrono::milliseconds timeout) {
  if (failure.kind == https::Failure::Kind::Timeout)
    return "the update server did not answer within " + std::to_string(timeout.count()) + " ms";
  return "the update server could not be reached: " + failure.description;
}

struct Fetched {
  std::uint16_t status = 0;
  std::string body;
};

// The check's time-out bounds the whole answer; a download's only the silences, since a large program over a
// slow line may take longer than a check would.
enum class Transfer { Check, Download };

std::expected<Fetched, std::string> fetch(std::string_view url, const CheckRequest& request, std::size_t limit,
                                          Transfer transfer) {
  // The request's one time-out fills all three limits; the last argument switches a download to
  // counting silences instead of total time.
  const https::Limits limits{request.timeout, request.timeout, request.timeout, transfer == Transfer::Download};
  const std::string agent = "VorlekTill/" + std::string(kShellVersion) + " (linux)";
  auto client = https::Client::make(agent, limits, https::Compression::None);
  if (!client) return std::unexpected(failure_text(client.error(), request.timeout));
  Fetched fetched;
  bool too_large = false;
  https::Request call;
  call.url = url;
  call.headers = request.headers;
  https::Handlers handlers;
  // The handlers write to this function's locals by reference, so they may run only until exchange
  // returns.
  handlers.on_head = [&](const https::Head& head) {
    fetched.status = head.status;
    return https::Next::Continue;
  };
  handlers.on_body = [&](std::string_view chunk) {
    // Tested before appending, so the body never grows past the limit; a body of exactly the limit
    // is accepted.
    if (fetched.body.size() + chunk.size() > limit) {
      too_large = true;
      return https::Next::Stop;
    }
    fetched.body.append(chunk);
    return https::Next::Continue;
  };
  auto outcome = (*client)->exchange(call, handlers);
  if (!outcome) return std::unexpected(failure_text(outcome.error(), request.timeout));
  if (too_large) return std::unexpected(std::string("the update server sent more than expected"));
  return fetched;
}

std::expected<void, std::string> settings_usable(const Settings& settings) {
  if (settings.server.empty()) return std::unexpected(std::string("this build has no update server"));
  if (settings.public_key.empty()) return std::unexpected(std::string("this build has no update key"));
  if (!is_https(settings.server)) return std::unexpected(std::string("the update server is not an https address"));
  return {};
}

// A missing member and one that is not a string both give an empty text, so check can refuse
// either with a single emptiness test.
std::string text_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

}  // namespace

Settings built_settings() {
  Settings settings;
  settings.server = build_settings::update_server;
  settings.public_key = build_settings::update_public_key;
  return settings;
}

std::string feed_url(std::string_view server) {
  // Trailing slashes are removed so that the joined address has exactly one slash before "api",
  // however the server setting ends.
  std::string base(server);
  while (base.ends_with('/')) base.pop_back();
  return base + "/api/v1/pos/app-updates/linux/" + machine_arch() + "/" + std::string(kShellVersion);
}

bool is_newer(std::string_view offered, std::string_view current) {
  // Strictly greater: an offer of the running version is not an update.
  return till::parse_version(offered) > till::parse_version(current);
}

std::expected<std::optional<Update>, std::string> check(const CheckRequest& request, const Settings& settings) {
  if (auto usable = settings_usable(settings); !usable) return std::unexpected(usable.error());
  auto fetched = fetch(feed_url(settings.server), request, kFeedBodyLimit, Transfer::Check);
  if (!fetched) return std::unexpected(fetched.error());
  // 204 is a normal "nothing new" and must be handled before the next test, which makes every
  // status but 200 an error.
  if (fetched->status == 204) return std::nullopt;
  if (fetched->status != 200)
    return std::unexpected("the update server answered " + std::to_string(fetched->status));
  // Text that does not parse becomes a null value, so bad JSON and JSON of another kind, such as a
  // list, end in the same refusal.
  const nlohmann::json answer = ::json::parse_value(fetched->body).value_or(nlohmann::json());
  if (!answer.is_object()) return std::unexpected(std::string("the update server's answer is not a JSON object"));
  Update update;
  update.version = text_member(answer, "version");
  update.url = text_member(answer, "url");
  update.signature = text_member(answer, "signature");
  // Carried along because download receives no CheckRequest of its own.
  update.timeout = request.timeout;
  if (update.version.empty() || update.url.empty() || update.signature.empty())
    return std::unexpected(std::string("the update server's answer lacks the version, url or signature"));
  // Compared before the address is judged, so an old version with a bad address reports no update
  // instead of an error.
  if (!is_newer(update.version, kShellVersion)) return std::nullopt;
  if (!is_https(update.url)) return std::unexpected("the update address is not https: " + update.url);
  return update;
}

std::expected<void, std::string> download(Update& update, const Settings& settings) {
  // Cleared first so that a failed repeat download cannot leave earlier bytes for install to use.
  update.bytes.reset();
  if (settings.public_key.empty()) return std::unexpected(std::string("this build has no update key"));
  // Tested again here because Update is a plain struct that a caller can fill or change after
  // check.
  if (!is_https(update.url)) return std::unexpected("the update address is not https: " + update.url);
  // The empty header list keeps the headers meant for the feed from going to the download address,
  // which may be another host.
  auto fetched = fetch(update.url, CheckRequest{{}, update.timeout}, kDownloadLimit, Transfer::Download);
  if (!fetched) return std::unexpected(fetched.error());
  if (fetched->status != 200)
    return std::unexpected("the update download answered " + std::to_string(fetched->status));
  // Verification covers the very string that is moved into the Update afterwards, so nothing is
  // fetched again in between.
  if (auto verified = verify_signature(settings.public_key, update.signature, fetched->body); !verified)
    return std::unexpected(verified.error());
  update.bytes = std::move(fetched->body);
  return {};
}

std::expected<void, std::string> install(const Update& update, const fs::path& program) {
  if (!update.bytes) return std::unexpected(std::string("the update has not been downloaded"));
  if (program.empty()) return std::unexpected(std::string("the program file is not known"));
  // A program named "till" gives ".till.update" in the same folder. Staying in that folder keeps
  // both names on one file system, which rename needs in order to replace the file in a single
  // step.
  std::string hidden = ".";
  hidden += program.filename().string();
  hidden += ".update";
  const fs::path temporary = program.parent_path() / hidden;
  const auto failed = [&temporary](std::string what) {
    // Saved before unlink, which may overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(what + ": " + std::strerror(error));
  };
  // O_TRUNC lets a file left by an interrupted install be reused.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0)
    return std::unexpected("could not write the update beside the program: " + std::string(std::strerror(errno)));
  const std::string& bytes = *update.bytes;
  std::size_t written = 0;
  // One write may take only part of the data, so the loop continues from the count so far; a call
  // interrupted by a signal is simply repeated.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return failed("could not write the update");
    }
    written += static_cast<std::size_t>(n);
  }
  // The mode given to open is reduced by the umask and ignored for a file that already exists, so
  // it is set again. The fsync precedes the rename so that the program's name does not point to
  // data still unwritten after a power loss.
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) {
    ::close(fd);
    return failed("could not flush the update");
  }
  if (::close(fd) != 0) return failed("could not flush the update");
  // A running program keeps its old file open, so the new one takes effect at the next start. The
  // folder flush that follows is best effort: its result is dropped because the program is already
  // replaced.
  if (::rename(temporary.c_str(), program.c_str()) != 0) return failed("could not put the update in place");
  (void)platform::files::flush_folder(program.parent_path());
  return {};
}

std::expected<void, std::string> download_and_install(Update& update, const fs::path& program,
                                                      const Settings& settings) {
  // A failed download or signature returns here, before anything touches the disk.
  if (auto downloaded = download(update, settings); !downloaded) return downloaded;
  return install(update, program);
}

std::expected<void, std::string> verify_signature(std::string_view public_key, std::string_view signature,
                                                  std::string_view bytes) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library did not start"));
  const auto refused = [](const char* why) { return std::unexpected("the update's signature " + std::string(why)); };

  const auto key_lines = file_lines(public_key);
  // The key file has a comment line and then the key; further lines are ignored.
  if (!key_lines || key_lines->size() < 2) return refused("cannot be checked: the update key does not read");
  const auto key = from_base64((*key_lines)[1]);
  if (!key || key->size() != kPublicKeyBytes || key->compare(0, 2, "Ed") != 0)
    return refused("cannot be checked: the update key does not read");

  const auto sig_lines = file_lines(signature);
  // Four lines are needed: untrusted comment, signature, trusted comment, and a second signature
  // that covers the first one and the trusted comment.
  if (!sig_lines || sig_lines->size() < 4 || !(*sig_lines)[2].starts_with(kTrusted)) return refused("does not read");
  const auto sig = from_base64((*sig_lines)[1]);
  const auto global = from_base64((*sig_lines)[3]);
  if (!sig || sig->size() != kSignatureBytes || !global || global->size() != crypto_sign_BYTES)
    return refused("does not read");

  // The key id sits at bytes 2 to 9 of both. Comparing it tells a signature by another key from a
  // damaged download; the proof itself is the check below.
  if (sig->compare(2, kKeyIdBytes, *key, 2, kKeyIdBytes) != 0) return refused("was made with another key");
  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 2 + kKeyIdBytes);
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 2 + kKeyIdBytes);

  const std::string_view algorithm(sig->data(), 2);
  int checked = -1;
  // "Ed" signs the bytes themselves, while "ED" signs their 64-byte BLAKE2b hash, so the hash
  // length and the missing hash key are part of the format.
  if (algorithm == "Ed") {
    checked = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(bytes.data()),
                                          bytes.size(), pk);
  } else if (algorithm == "ED") {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    checked = crypto_sign_verify_detached(sig_bytes, hash.data(), hash.size(), pk);
  } else {
    return refused("uses an unknown algorithm");
  }
  if (checked != 0) return refused("does not match the download");

  const std::string_view comment = std::string_view((*sig_lines)[2]).substr(kTrusted.size());
  // The second signature is over the 64 raw signature bytes followed by the comment without its
  // prefix or line end. Joining them ties the comment to this signature, so a comment taken from
  // another release fails.
  std::string signed_comment(sig->data() + 2 + kKeyIdBytes, crypto_sign_BYTES);
  signed_comment.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), pk) != 0)
    return refused("has an altered trusted comment");
  return {};
}

}  // namespace app::updater
