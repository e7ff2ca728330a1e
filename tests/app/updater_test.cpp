/*
 * Drives the updater against a fake back office: a test registers an answer at this machine's feed
 * path, asks for an update with check, and then compares the program file in a temporary folder
 * with what should have become of it. Signatures come from a key pair made for the fixture, whose
 * public half goes into the settings. A check can end in a problem, in success with no update, or
 * in success with one, and the tests keep these three apart. Installing is a separate step that
 * works on the update a check returned.
 */
#include "app/updater.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <array>
#include <fstream>
#include <sstream>

#include "tests/app/update_signing.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/temp_dir.hpp"

namespace updater_test {

using namespace update_signing;

namespace fs = std::filesystem;
using testing_support::FakeBackOffice;
using testing_support::FakeResponse;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// GoogleTest builds a new fixture for each test, so answers, recorded requests, keys and files do
// not carry over from one test to the next.
class Updater : public ::testing::Test {
 protected:
  app::updater::Settings settings() const { return {office.origin(), key.public_key_text()}; }
  fs::path program() const { return dir.path() / "vorlek-till"; }
  // The JSON is pasted together without escaping, so the arguments must hold no quotes or
  // backslashes; base64 signatures and plain addresses do not. The table test offers once per case
  // on the same path and counts on the latest answer being the one served.
  void offer(const std::string& version, const std::string& url, const std::string& signature) {
    office.on("GET", feed_path(),
              FakeResponse::json(200, R"({"version":")" + version + R"(","url":")" + url + R"(","signature":")" +
                                          signature + R"("})"));
  }

  FakeBackOffice office;
  // Members are initialised in the order they are declared, so the office has to stand above this
  // line, which asks it for its certificate file.
  ScopedEnv trust{"VORLEK_TRUST_FILE", office.ca_file().string()};
  SigningKey key;
  TempDir dir;
  // The length is given because the text holds a zero byte: without it the string would end after
  // 21 bytes instead of 33. The literal is split after \x7f because the E of ELF would otherwise
  // be read as another hex digit.
  const std::string release = std::string("\x7f" "ELF new till build \n\0 with bytes", 33);
};

// The key body is 2 + 8 + 32 = 42 bytes, 56 characters in base64. With the 56-byte comment line
// before it and a newline after it that makes 113 bytes, and encoding those gives 38 groups of 4,
// or 152.
TEST_F(Updater, ThePublicKeyIsWrittenInOneHundredFiftyTwoCharacters) {
  EXPECT_EQ(key.public_key_text().size(), 152u);
}

TEST_F(Updater, InstallsOnlyAGoodSignatureOverTheExactDownload) {
  SigningKey other;
  const std::string other_bytes = "other bytes";
  struct Case {
    const char* name;
    std::string version;
    std::string url_scheme;
    bool prehashed;
    const std::string* signed_bytes;
    const SigningKey* signer;
    std::string key_id;         // "" for the signer's own
    std::string shown_comment;  // "" for the signed one
    bool offered;
    std::string problem;  // "" when it installs
  };
  const std::string no_match = "the update's signature does not match the download";
  // The feed path names 0.4.2 as the running version. 0.4.10 counts as newer only when the parts
  // are compared as numbers; as text it would sort before 0.4.2. The case signed by another key
  // carries this key's id, so that the signature itself has to fail, while the case with another
  // id has a good signature and fails on the id alone.
  const Case cases[] = {
      {"plain signature", "0.5.0", "https", false, &release, &key, "", "", true, ""},
      {"prehashed signature", "0.4.10", "https", true, &release, &key, "", "", true, ""},
      {"signature over other bytes", "0.5.0", "https", false, &other_bytes, &key, "", "", true, no_match},
      {"signed by another key", "0.5.0", "https", false, &release, &other, key.key_id, "", true, no_match},
      {"another key id", "0.5.0", "https", false, &release, &key, "12345678", "", true,
       "the update's signature was made with another key"},
      {"altered trusted comment", "0.5.0", "https", false, &release, &key, "", "timestamp:1765000000\tfile:other",
       true, "the update's signature has an altered trusted comment"},
      {"same version", "0.4.2", "https", false, &release, &key, "", "", false, ""},
      {"older version", "0.3.9", "https", false, &release, &key, "", "", false, ""},
      {"http address", "0.5.0", "http", false, &release, &key, "", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have installed the release here, so the old build is written back before
    // each one.
    std::ofstream(program(), std::ios::binary | std::ios::trunc) << "old build";
    const std::string url = c.url_scheme + "://127.0.0.1:" + std::to_string(office.port()) + "/downloads/till";
    office.on("GET", "/downloads/till", FakeResponse{200, {}, release});
    SigningKey::Options signing;
    signing.prehashed = c.prehashed;
    signing.signed_bytes = *c.signed_bytes;
    signing.key_id = c.key_id;
    signing.shown_comment = c.shown_comment;
    offer(c.version, url, c.signer->signature(signing));

    auto checked = app::updater::check({}, settings());
    // The version is newer and the signature good, so the address scheme alone decides this case,
    // and it must be a problem rather than a quiet "nothing newer".
    if (c.url_scheme == "http") {
      EXPECT_FALSE(checked.has_value());
    } else {
      ASSERT_TRUE(checked.has_value()) << checked.error();
      EXPECT_EQ(checked->has_value(), c.offered);
    }
    // The outer value says whether the check worked, the inner one whether there is an update; the
    // order matters, as the inner one may be read only after the outer one holds.
    if (checked && *checked) {
      auto installed = app::updater::download_and_install(**checked, program(), settings());
      EXPECT_EQ(installed ? "" : installed.error(), c.problem);
      EXPECT_EQ((*checked)->version, c.version);
    }
    // In all other cases, refused downloads included, the old build must still be there byte for
    // byte.
    const bool installed = c.offered && c.problem.empty();
    EXPECT_EQ(read_all(program()), installed ? release : "old build");
    if (installed) {
      // A file created by a plain stream gets no execute bits, so the mode has to come from the
      // install.
      struct stat info{};
      ASSERT_EQ(stat(program().c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0755u);
    }
    EXPECT_FALSE(fs::exists(dir.path() / ".vorlek-till.update"));
  }
}

TEST_F(Updater, NoContentMeansNothingNewer) {
  office.on("GET", feed_path(), FakeResponse{204, {}, ""});
  auto checked = app::updater::check({}, settings());
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_FALSE(checked->has_value());
}

// The second call's extra header must be absent from the first request, and its channel must
// replace the first one's, so headers belong to a single call.
TEST_F(Updater, SendsTheFrontendsHeadersToTheFeedOfThisMachine) {
  office.on("GET", feed_path(), FakeResponse{204, {}, ""});
  ASSERT_TRUE(app::updater::check({{{"X-Vorlek-Channel", "stable"}}}, settings()).has_value());
  ASSERT_TRUE(
      app::updater::check({{{"X-Vorlek-Channel", "pilot"}, {"X-Vorlek-Device", "device-1"}}}, settings()).has_value());

  const auto requests = office.requests_to(feed_path());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("X-Vorlek-Channel"), "stable");
  EXPECT_FALSE(requests[0].header("X-Vorlek-Device").has_value());
  EXPECT_EQ(requests[1].header("X-Vorlek-Channel"), "pilot");
  EXPECT_EQ(requests[1].header("X-Vorlek-Device"), "device-1");
}

TEST_F(Updater, AFeedThatNeverAnswersFailsAfterTheTimeOut) {
  FakeResponse stalled{204, {}, ""};
  stalled.stall = FakeResponse::Stall::Head;
  office.on("GET", feed_path(), stalled);
  const auto started = std::chrono::steady_clock::now();
  auto checked = app::updater::check({{}, std::chrono::milliseconds(300)}, settings());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "the update server did not answer within 300 ms");
  // The lower bound leaves 50 ms of slack under the 300 ms limit; the upper one shows that the
  // caller's limit ended the wait and not some much longer one.
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(Updater, ABuildWithoutServerOrKeyFailsWithAClearProblem) {
  const struct {
    app::updater::Settings settings;
    std::string problem;
  } cases[] = {
      {app::updater::built_settings(), "this build has no update server"},
      {{office.origin(), ""}, "this build has no update key"},
  };
  for (const auto& c : cases) {
    auto checked = app::updater::check({}, c.settings);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), c.problem);
  }
  // Both problems are found before anything is sent, even in the second case, whose settings hold
  // the office's real address.
  EXPECT_TRUE(office.requests().empty());
}

// The update is filled in by hand with its feed fields and goes straight to install, skipping the
// download step that the table test goes through.
TEST_F(Updater, AnUpdateNotDownloadedIsNotInstalled) {
  std::ofstream(program(), std::ios::binary) << "old build";
  app::updater::Update update;
  update.version = "0.5.0";
  update.url = "https://127.0.0.1/x";
  update.signature = "s";
  EXPECT_FALSE(app::updater::install(update, program()).has_value());
  EXPECT_EQ(read_all(program()), "old build");
}

}  // namespace updater_test
