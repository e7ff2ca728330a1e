/*
 * Downloads pictures from a local fake HTTPS server and checks which addresses, redirects, content
 * types and sizes are accepted. The fixture starts the server and points VORLEK_TRUST_FILE at its
 * CA file; a test then registers answers, builds a client and calls images::download. The outcome
 * is a picture with bytes and extension, or an ImageError whose kind or message is compared. The
 * server's record of requests tells a refusal made before any traffic from one made after it.
 */
#include "sync/picture_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/fake_back_office.hpp"
#include "tests/support/temp_dir.hpp"

namespace picture_client_test {

namespace {

using namespace std::chrono_literals;
using images::ImageError;
using namespace images::image_error;
using testing_support::FakeBackOffice;
using testing_support::FakeResponse;

constexpr std::string_view AGENT = "VorlekTill/1.4.0 (linux)";

// Only the first three bytes are those of a JPEG and the rest is filler, so this passes a check of
// leading bytes but is no real picture. With size at least 3 the length stays exactly size, which
// the byte cap cases depend on.
std::string jpeg_bytes(std::size_t size) {
  std::string bytes(size, '\x11');
  bytes.replace(0, 3, "\xff\xd8\xff");
  return bytes;
}

std::string gif_bytes(std::size_t size) {
  std::string bytes(size, '\x22');
  bytes.replace(0, 6, "GIF89a");
  return bytes;
}

// An empty content_type leaves the header out altogether instead of sending a blank one.
FakeResponse picture(std::string content_type, std::string body) {
  FakeResponse response;
  if (!content_type.empty()) response.headers.emplace_back("Content-Type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

FakeResponse redirect(std::string location) {
  FakeResponse response;
  response.status = 302;
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

class PictureDownload : public ::testing::Test {
 protected:
  // Short limits, so a stalled answer ends quickly.
  static constexpr https::Limits SHORT{1000ms, 1500ms, 1000ms, true};
  // For answers of megabytes, which a loaded machine may take seconds to serve.
  static constexpr https::Limits ROOMY{10s, 20s, 20s, true};

  // gtest's ASSERT macros need a void function, so this helper uses EXPECT: if no client can be
  // made, the failure is recorded and the test goes on with a default constructed one.
  images::PictureClient client(std::uint64_t max_bytes = images::PICTURE_BYTE_CAP, bool https_only = true,
                               const https::Limits& limits = SHORT) {
    auto made = images::http_client(AGENT, max_bytes, https_only, limits);
    EXPECT_TRUE(made.has_value());
    return made.value_or(images::PictureClient{});
  }
  std::string at(std::string_view path) const { return office.origin() + std::string(path); }

  // Members are initialised in declaration order and trust reads office.ca_file(), so office must
  // stay above it.
  FakeBackOffice office;
  testing_support::ScopedEnv trust{"VORLEK_TRUST_FILE", office.ca_file().string()};
};

TEST(PictureClientSetup, UsesItsOwnTimeLimits) {
  const https::Limits limits = images::picture_limits();
  EXPECT_EQ(limits.connect, 10s);
  EXPECT_EQ(limits.head, 20s);
  EXPECT_EQ(limits.body, 20s);
  EXPECT_TRUE(limits.body_per_read);
}

// A carriage return and line feed inside a header value would end that header and begin another.
// The text is rejected when the client is made, before there is a request to put it in.
TEST(PictureClientSetup, UserAgentThatAHeaderCannotCarryIsADownloadError) {
  const auto made = images::http_client("Vorlek\r\nX-Evil: 1", images::PICTURE_BYTE_CAP, true);
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().is<Download>()) << made.error().message();
}

TEST(PictureClientSetup, AllowsOnlyAbsoluteAddressesOfItsSchemesWithAHost) {
  const struct {
    std::string_view address;
    bool https_only;
    bool allowed;
  } cases[] = {
      {"https://pictures.example/chapati.jpg", true, true},
      {"  https://pictures.example/chapati.jpg\t\n", true, true},
      {"https://10.0.0.7:8443/a.png", true, true},
      {"https://[::1]/a.png", true, true},
      {"http://pictures.example/chapati.jpg", true, false},
      {"http://pictures.example/chapati.jpg", false, true},
      {"ftp://pictures.example/chapati.jpg", false, false},
      {"file:///srv/chapati.jpg", false, false},
      {"pictures.example/chapati.jpg", true, false},
      {"/chapati.jpg", true, false},
      {"https://", true, false},
      {"not an address", true, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    images::PictureClient client{images::PICTURE_BYTE_CAP, c.https_only, nullptr};
    EXPECT_EQ(client.allows(c.address), c.allowed) << c.address << " https_only=" << c.https_only;
  }
}

// The list holds the addresses already asked, so its length is the number of the redirect being
// judged: the fourth passes and the fifth is refused. The count comes before the scheme, so five
// entries with an http target give "too many redirects".
TEST(PictureRedirectRule, FollowsFourRedirectsAndOnlyToHttps) {
  const std::vector<std::string> four(4, "https://a.example/x");
  const std::vector<std::string> five(5, "https://a.example/x");
  EXPECT_EQ(images::redirect_rule(four, "https://b.example/y", true), std::nullopt);
  EXPECT_EQ(images::redirect_rule(five, "https://b.example/y", true), "too many redirects");
  EXPECT_EQ(images::redirect_rule(five, "http://b.example/y", true), "too many redirects");
  EXPECT_EQ(images::redirect_rule(four, "http://b.example/y", true), "redirected to an address that is not https");
  EXPECT_EQ(images::redirect_rule(four, "http://b.example/y", false), std::nullopt);
}

// The address starts with a blank, and the message must repeat it unchanged, blank included.
TEST_F(PictureDownload, HttpAddressIsRefusedAsPassedWithoutARequest) {
  const std::string address = " http://127.0.0.1:" + std::to_string(office.port()) + "/chapati.jpg";
  const auto got = images::download(client(), address);
  ASSERT_FALSE(got.has_value());
  ASSERT_TRUE(got.error().is<NotHttps>());
  EXPECT_EQ(got.error().message(), "the picture address is not https: " + address);
  EXPECT_TRUE(office.requests().empty());
}

TEST_F(PictureDownload, SendsAcceptAndAgentAndAnswersThePicture) {
  office.on("GET", "/chapati.jpg", picture("image/jpeg", jpeg_bytes(64)));
  const auto got = images::download(client(), "  " + at("/chapati.jpg") + "\n");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->extension, "jpg");
  EXPECT_EQ(std::string(got->bytes.begin(), got->bytes.end()), jpeg_bytes(64));

  const auto sent = office.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Accept"), "image/avif,image/webp,image/png,image/jpeg,image/gif");
  EXPECT_EQ(sent[0].header("User-Agent"), AGENT);
  // The picture server is sent no credentials, and no compressed form of the body is asked for.
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[0].header("Accept-Encoding"), std::nullopt);
}

// The declared type has to be a kept kind and the first bytes have to be of that same kind, so
// JPEG bytes declared as image/png fail, as does an empty body declared as image/jpeg. The message
// quotes the header with its parameters; a missing header and one holding the byte 0x80 both show
// as empty text.
TEST_F(PictureDownload, ContentTypeMustNameAKeptKindThatTheBytesMatch) {
  const struct {
    std::string content_type;
    std::string body;
    std::optional<std::string_view> extension;  // none: NotPicture carrying `shown`
    std::string_view shown;
  } cases[] = {
      {"IMAGE/JPEG; name=a", jpeg_bytes(40), "jpg", ""},
      {"image/jpg", jpeg_bytes(40), "jpg", ""},
      {"image/gif", gif_bytes(40), "gif", ""},
      {"image/png", jpeg_bytes(40), std::nullopt, "image/png"},
      {"image/jpeg", "", std::nullopt, "image/jpeg"},
      {"text/html; charset=utf-8", "<html></html>", std::nullopt, "text/html; charset=utf-8"},
      {"", jpeg_bytes(40), std::nullopt, ""},
      {"image/jpeg\x80", jpeg_bytes(40), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    office.queue("GET", "/p", picture(c.content_type, c.body));
    const auto got = images::download(client(), at("/p"));
    if (c.extension) {
      ASSERT_TRUE(got.has_value()) << c.content_type << ": " << got.error().message();
      EXPECT_EQ(got->extension, *c.extension) << c.content_type;
    } else {
      ASSERT_FALSE(got.has_value()) << c.content_type;
      ASSERT_TRUE(got.error().is<NotPicture>()) << got.error().message();
      EXPECT_EQ(got.error().message(),
                "the download is not a picture the till can show: " + std::string(c.shown));
    }
  }
}

// A 304 answer has no body in HTTP, so it is sent without one and is not stalled. For 404 and 500
// the error kind is the proof: had the body been read, the stall would have ended as Download and
// not as Status.
TEST_F(PictureDownload, StatusOutsideSuccessFailsWithoutReadingTheBody) {
  for (const int status : {304, 404, 500}) {
    FakeResponse answer = picture("image/jpeg", status == 304 ? "" : jpeg_bytes(4000));
    answer.status = status;
    // Half of the body and then silence: reading it would run into the time limit.
    if (status != 304) answer.stall = FakeResponse::Stall::Body;
    office.queue("GET", "/p", answer);
    const auto got = images::download(client(), at("/p"));
    ASSERT_FALSE(got.has_value());
    ASSERT_TRUE(got.error().is<Status>()) << got.error().message();
    EXPECT_EQ(got.error().message(), "the picture server answered " + std::to_string(status));
  }
}

// Each Location is resolved against the address that sent it: "a3" from /dir/a2 becomes /dir/a3,
// and "../a4" from there becomes /a4. Four redirects and the picture itself make five requests.
TEST_F(PictureDownload, FollowsFourRedirectsRelativeOrAbsolute) {
  office.on("GET", "/a0", redirect(at("/a1")));
  office.on("GET", "/a1", redirect("/dir/a2"));
  office.on("GET", "/dir/a2", redirect("a3"));
  office.on("GET", "/dir/a3", redirect("../a4"));
  office.on("GET", "/a4", picture("image/gif", gif_bytes(30)));
  const auto got = images::download(client(), at("/a0"));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->extension, "gif");
  EXPECT_EQ(office.requests().size(), 5u);
  for (const auto& request : office.requests())
    EXPECT_EQ(request.header("Accept"), std::string(images::PICTURE_ACCEPT));
}

// /b0 to /b4 each point to the next, so the refused fifth redirect is the one from /b4 to /b5.
// Five requests are made, and /b5 is not asked although a picture waits there.
TEST_F(PictureDownload, RefusedRedirectFailsTheDownload) {
  for (int i = 0; i < 5; ++i) office.on("GET", "/b" + std::to_string(i), redirect("/b" + std::to_string(i + 1)));
  office.on("GET", "/b5", picture("image/gif", gif_bytes(30)));
  office.on("GET", "/to-http", redirect("http://127.0.0.1:" + std::to_string(office.port()) + "/b5"));

  const struct {
    std::string_view path;
    std::string_view text;
    std::size_t requests;
  } cases[] = {
      {"/b0", "too many redirects", 5},
      {"/to-http", "redirected to an address that is not https", 1},
  };
  for (const auto& c : cases) {
    office.clear_requests();
    const auto got = images::download(client(), at(c.path));
    ASSERT_FALSE(got.has_value()) << c.path;
    ASSERT_TRUE(got.error().is<Download>()) << got.error().message();
    EXPECT_EQ(got.error().message(), "the picture could not be downloaded: " + std::string(c.text));
    EXPECT_EQ(office.requests().size(), c.requests) << c.path;
  }
}

// The limit follows the declared type: 10,485,760 bytes for JPEG, 2,097,152 for GIF and AVIF. A
// chunked answer declares no length, so its excess byte can only be noticed while reading. The
// AVIF row carries GIF bytes yet must fail as TooLarge, so size is judged before the bytes are
// matched with the type.
TEST_F(PictureDownload, ByteCapHoldsWithOrWithoutADeclaredLength) {
  const struct {
    std::string content_type;
    std::string body;
    bool chunked;
    std::optional<std::uint64_t> too_large;  // none: accepted
  } cases[] = {
      {"image/jpeg", jpeg_bytes(10'485'760), false, std::nullopt},
      {"image/jpeg", jpeg_bytes(10'485'761), false, 10'485'760},
      {"image/jpeg", jpeg_bytes(10'485'761), true, 10'485'760},
      {"image/gif", gif_bytes(2'097'152), true, std::nullopt},
      {"image/gif", gif_bytes(2'097'153), true, 2'097'152},
      {"image/avif", gif_bytes(2'097'153), false, 2'097'152},
  };
  for (const auto& c : cases) {
    FakeResponse answer = picture(c.content_type, c.body);
    answer.chunked = c.chunked;
    office.queue("GET", "/p", answer);
    const auto got = images::download(client(images::PICTURE_BYTE_CAP, true, ROOMY), at("/p"));
    const std::string label = c.content_type + " " + std::to_string(c.body.size()) + (c.chunked ? " chunked" : "");
    if (!c.too_large) {
      ASSERT_TRUE(got.has_value()) << label << ": " << got.error().message();
      EXPECT_EQ(got->bytes.size(), c.body.size()) << label;
    } else {
      ASSERT_FALSE(got.has_value()) << label;
      ASSERT_TRUE(got.error().is<TooLarge>()) << label << ": " << got.error().message();
      EXPECT_EQ(got.error().get<TooLarge>()->limit, *c.too_large) << label;
    }
  }
}

TEST_F(PictureDownload, DeclaredLengthOverTheCapFailsBeforeTheBody) {
  // The server declares more than it sends and then falls silent: only a check of the head ends this
  // download without waiting.
  FakeResponse answer = picture("image/jpeg", jpeg_bytes(100));
  // One byte over the client's cap of 1000, while the body holds just 100 bytes, so counting what
  // arrives would not reveal the excess.
  answer.headers.emplace_back("Content-Length", "1001");
  answer.stall = FakeResponse::Stall::Body;
  office.on("GET", "/p", answer);
  const auto got = images::download(client(1000), at("/p"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "the picture is larger than 1000 bytes");
}

TEST_F(PictureDownload, StalledAnswerFailsAsADownloadError) {
  for (const auto stall : {FakeResponse::Stall::Head, FakeResponse::Stall::Body}) {
    FakeResponse answer = picture("image/jpeg", jpeg_bytes(4000));
    answer.stall = stall;
    office.queue("GET", "/p", answer);
    const auto got = images::download(client(), at("/p"));
    ASSERT_FALSE(got.has_value());
    ASSERT_TRUE(got.error().is<Download>()) << got.error().message();
    EXPECT_TRUE(got.error().message().starts_with("the picture could not be downloaded: "));
  }
}

}  // namespace

}  // namespace picture_client_test
