/*
 * Exercises the scaling down of pictures by making them in memory, passing them to shrink_or_keep
 * and decoding what comes back. A result has two layers: an error refuses the picture, as TooLarge
 * or TooBigToShrink, while a value says Shrunk, Keep or CouldNotShrink. shrink_download folds
 * those three values into one picture to store and passes errors on. Shrinking takes turns on the
 * global SHRINK_LOCK, so a test that holds it must let go before another shrink can finish. The
 * expected sizes follow from a 640 x 400 box that the upright picture has to cover.
 */
#include "sync/picture_shrink.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>

#include "tests/support/picture_maker.hpp"

namespace picture_shrink_test {

namespace {

using namespace std::chrono_literals;
using namespace images::shrink_outcome;
using images::DecodedPicture;
using images::PixelLayout;
using testing_support::JpegOptions;
using testing_support::PictureExtras;
using testing_support::PngLayout;
using testing_support::Rgba;
using Bytes = std::vector<std::uint8_t>;

const Rgba RED{255, 0, 0, 255};
const Rgba GREEN{0, 255, 0, 255};

// The extension is taken as given and not compared with the bytes, which lets a test pass JPEG
// bytes under the name png.
images::Picture picture(Bytes bytes, std::string extension) { return {std::move(bytes), std::move(extension)}; }

// The shrunk picture, read back; fails the test for any other outcome.
testing_support::ReadBack shrunk(const images::Picture& in, const std::string& extension) {
  auto outcome = images::shrink_or_keep(in);
  // GoogleTest evaluates the streamed message only when the check fails, so error() is not called
  // on an outcome that holds a value.
  EXPECT_TRUE(outcome.has_value()) << outcome.error().message();
  const Shrunk* done = outcome ? outcome->get<Shrunk>() : nullptr;
  EXPECT_NE(done, nullptr) << "not shrunk";
  // EXPECT_ checks record a failure and carry on, so the null pointer has to be caught by hand.
  // ASSERT_ cannot be used here because it returns void, and this function returns a ReadBack.
  if (done == nullptr) return {};
  EXPECT_EQ(done->picture.extension, extension);
  EXPECT_LT(done->picture.bytes.size(), in.bytes.size());
  auto back = testing_support::read_back(done->picture.bytes);
  EXPECT_TRUE(back.has_value()) << "the shrunk picture does not decode";
  EXPECT_EQ(back.value_or(testing_support::ReadBack{}).format, extension);
  return back.value_or(testing_support::ReadBack{});
}

// Compares colours within 48 steps a channel, because JPEG output does not give back exact values.
// Alpha is ignored. RED and GREEN differ by 255 in two channels, so the tolerance cannot mix them
// up.
bool near(Rgba a, Rgba b) {
  const auto close = [](int x, int y) { return std::abs(x - y) <= 48; };
  return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

TEST(PictureShrink, LargeJpegShrinksToJustCoverTheBox) {
  // The larger of the two ratios to the box sets the scale. For 4000 x 3000 these are 640/4000 =
  // 0.16 and 400/3000 = 0.133, so 0.16 gives 640 x 480; the smaller one would leave the width at
  // 533 and the box uncovered. 7000 x 5000 gives 5000 * 640/7000 = 457.1, rounded to 457.
  const struct {
    std::uint32_t width, height;
    std::optional<std::uint16_t> orientation;
    std::uint32_t out_width, out_height;
  } cases[] = {
      {4000, 3000, std::nullopt, 640, 480},
      {4000, 3000, 6, 640, 853},  // shrunk to 853 x 640 as stored, then turned
      {7000, 5000, std::nullopt, 640, 457},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    JpegOptions options;
    options.extras.orientation = c.orientation;
    const auto in = picture(testing_support::make_jpeg(c.width, c.height, testing_support::solid({90, 140, 200, 255}),
                                                       options),
                            "jpg");
    const auto out = shrunk(in, "jpg");
    EXPECT_EQ(out.width, c.out_width);
    EXPECT_EQ(out.height, c.out_height);
  }
}

TEST(PictureShrink, EveryOrientationTurnsThePictureUpright) {
  // Stored 960 x 720 with red at the top-left and green at the top-right corner.
  enum Corner { TopLeft, TopRight, BottomLeft, BottomRight };
  // Each row says where the stored top-left (red) and top-right (green) marks must end up.
  // Orientation 6 is a quarter turn clockwise, so red moves to the top-right and green to the
  // bottom-right. Two marks are needed because one alone cannot tell a turn from a mirror image:
  // orientations 6 and 2 both put red at the top-right.
  const struct {
    std::uint16_t orientation;
    Corner red, green;
  } cases[] = {
      {1, TopLeft, TopRight},     {2, TopRight, TopLeft},    {3, BottomRight, BottomLeft},
      {4, BottomLeft, BottomRight}, {5, TopLeft, BottomLeft}, {6, TopRight, BottomRight},
      {7, BottomRight, TopRight}, {8, BottomLeft, TopLeft},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.orientation);
    const auto in = picture(
        testing_support::make_png(960, 720, PngLayout::Rgb8, testing_support::marked_corners(), {c.orientation, {}}),
        "png");
    const auto out = shrunk(in, "jpg");
    // These two checks must stop the test on failure: the positions below subtract 80 from the
    // unsigned sizes, and the empty ReadBack of a failed shrink would make them wrap round.
    ASSERT_EQ(out.width, 640u);
    // Orientations 5 to 8 swap the sides, so the upright picture is 720 x 960 and becomes 640 x
    // 853 (960 * 640/720 = 853.3). The others stay 960 x 720 and become 640 x 480.
    ASSERT_EQ(out.height, c.orientation >= 5 ? 853u : 480u);
    // The marks shrink to 160 x 160; look at their middles.
    const auto middle = [&](Corner corner) {
      const std::uint32_t x = corner == TopLeft || corner == BottomLeft ? 80 : out.width - 80;
      const std::uint32_t y = corner == TopLeft || corner == TopRight ? 80 : out.height - 80;
      return out.at(x, y);
    };
    EXPECT_TRUE(near(middle(c.red), RED));
    EXPECT_TRUE(near(middle(c.green), GREEN));
  }
}

TEST(PictureShrink, StillWebpIsShrunkLikeJpegAndTurnedByItsExifChunk) {
  const auto in = picture(
      testing_support::make_webp(720, 660, false, testing_support::marked_corners(), {std::uint16_t{6}, {}}), "webp");
  const auto out = shrunk(in, "jpg");
  EXPECT_EQ(out.width, 640u);
  // Upright, the picture is 660 x 720, and 720 * 640/660 = 698.2. Scaling to the box before
  // allowing for the turn would give another height.
  EXPECT_EQ(out.height, 698u);
  EXPECT_TRUE(near(out.at(out.width - 40, 40), RED));
}

TEST(PictureShrink, TransparencyDecidesBetweenPngAndJpeg) {
  // Fills the row with noise first and then clears one pixel; the other way round the noise would
  // overwrite the alpha.
  const auto one_clear_pixel = [](std::uint32_t y, std::span<Rgba> row) {
    testing_support::noise()(y, row);
    if (y == 0) row[0].a = 0;
  };
  // The input is an RGBA PNG in all four cases, so the alpha values decide the output format and
  // not the mere presence of an alpha channel. A single pixel below full alpha is enough for PNG.
  const struct {
    const char* name;
    Bytes bytes;
    const char* extension;
  } cases[] = {
      {"one transparent pixel", testing_support::make_png(800, 500, PngLayout::Rgba8, one_clear_pixel), "png"},
      {"fully opaque", testing_support::make_png(800, 500, PngLayout::Rgba8, testing_support::noise()), "jpg"},
      {"16-bit, fully opaque", testing_support::make_png(800, 500, PngLayout::Rgba16, testing_support::noise()), "jpg"},
      {"16-bit, one transparent pixel", testing_support::make_png(800, 500, PngLayout::Rgba16, one_clear_pixel),
       "png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = shrunk(picture(c.bytes, "png"), c.extension);
    EXPECT_EQ(out.width, 640u);
    EXPECT_EQ(out.height, 400u);
    // The comparison goes through string_view because two char pointers would be compared by
    // address.
    if (std::string_view(c.extension) == "png") {
      EXPECT_LT(out.at(0, 0).a, 255);
    }
  }
}

TEST(PictureShrink, PictureWithinTheBoxOnOneSideIsKept) {
  // Both sides must exceed the box before a picture is shrunk. 1000 x 300 is kept for its height
  // of 300, and 640 x 1000 for its width, since a side of exactly 640 counts as within. 641 x 401
  // is one pixel over on both sides: 401 * 640/641 = 400.4, so it comes out as 640 x 400.
  const struct {
    std::uint32_t width, height;
    bool kept;
  } cases[] = {
      {641, 401, false},  // becomes 640 x 400
      {1000, 300, true},
      {640, 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    // Noise: shrinking would save bytes, so only the size can keep it.
    const auto in =
        picture(testing_support::make_png(c.width, c.height, PngLayout::Grey8, testing_support::noise()), "png");
    if (c.kept) {
      const auto outcome = images::shrink_or_keep(in);
      ASSERT_TRUE(outcome.has_value());
      EXPECT_TRUE(outcome->is<Keep>());
    } else {
      const auto out = shrunk(in, "jpg");
      EXPECT_EQ(out.width, 640u);
      EXPECT_EQ(out.height, 400u);
    }
  }
}

TEST(PictureShrink, ReencodingThatSavesNoBytesKeepsThePicture) {
  // A one-pixel checkerboard: next to nothing as PNG, much more as JPEG once shrunk.
  const auto checkerboard = [](std::uint32_t y, std::span<Rgba> row) {
    for (std::uint32_t x = 0; x < row.size(); ++x) row[x] = (x + y) % 2 == 0 ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255};
  };
  const auto in = picture(testing_support::make_png(800, 500, PngLayout::Rgb8, checkerboard), "png");
  const auto outcome = images::shrink_or_keep(in);
  ASSERT_TRUE(outcome.has_value());
  // At 800 x 500 the picture is over the box on both sides, so its size cannot be what keeps it;
  // only the comparison of byte counts can.
  EXPECT_TRUE(outcome->is<Keep>());
}

TEST(PictureShrink, PicturesOverTheLimitsAreTooBigToShrink) {
  const auto grey = testing_support::solid({128, 128, 128, 255});
  // The first three exceed the side limit by one pixel while having few pixels in all, so the
  // memory estimate plays no part. For the RGB JPEG, 48,000,000 pixels at 3 bytes make 144,000,000
  // of the 147,072,000 bytes reported, so the estimate covers more than the decoded samples. The
  // progressive JPEG needs 6000 * 4000 * 3 = 72,000,000 bytes for its samples, well below 128 MiB
  // (134,217,728).
  const struct {
    const char* name;
    images::Picture in;
    const char* text;
  } cases[] = {
      {"PNG 12001 wide", picture(testing_support::make_png(12001, 1, PngLayout::Rgb8, grey), "png"),
       "Image size exceeds limit"},
      {"JPEG 12001 high", picture(testing_support::make_jpeg(8, 12001, grey), "jpg"), "Image size exceeds limit"},
      {"WebP 12001 wide", picture(testing_support::make_webp(12001, 1, false, grey), "webp"),
       "Image size exceeds limit"},
      {"RGB JPEG of 48000000 pixels", picture(testing_support::make_jpeg(8000, 6000, grey), "jpg"),
       "8000 by 6000 pixels need 147072000 bytes"},
      {"RGBA PNG whose estimate is over 128 MiB",
       picture(testing_support::make_png(7000, 5000, PngLayout::Rgba8, grey), "png"),
       "7000 by 5000 pixels need 143509760 bytes"},
      // Within the estimate, but the whole-picture buffers of a progressive JPEG take libjpeg past the limit.
      {"progressive JPEG", picture(testing_support::make_jpeg(6000, 4000, grey, {{}, true}), "jpg"),
       "Memory limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty picture would mean that the picture maker failed, so it stops the test before the
    // limits are judged.
    ASSERT_FALSE(c.in.bytes.empty());
    const auto outcome = images::shrink_or_keep(c.in);
    ASSERT_FALSE(outcome.has_value());
    ASSERT_TRUE(outcome.error().is<images::image_error::TooBigToShrink>());
    EXPECT_EQ(outcome.error().message(), std::string("the picture is too big to shrink: ") + c.text);
  }
}

TEST(PictureShrink, KindsNotDecodedAreKeptUpToTwoMebibytes) {
  // Pads the signature with zeros to the exact size asked for. The size must be at least the
  // length of the head, or the copy would run past the end.
  const auto of_size = [](std::string_view head, std::size_t size) {
    Bytes bytes(size, 0);
    std::copy(head.begin(), head.end(), bytes.begin());
    return bytes;
  };
  const std::string_view gif = "GIF89a";
  // The literal is split because a hex escape takes in every hex digit that follows, and the f of
  // ftyp is one. The length of 12 is given because the text starts with a zero byte, where the
  // plain constructor would stop.
  const std::string_view avif{"\0\0\0\x1c" "ftypavif", 12};
  const std::string_view animated_webp{"RIFF\0\0\0\0WEBPVP8X\x0a\0\0\0\x12", 21};
  const struct {
    const char* extension;
    std::string_view head;
  } kinds[] = {{"gif", gif}, {"avif", avif}, {"webp", animated_webp}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.extension);
    // 2,097,152 bytes is 2 * 1024 * 1024 and still kept; one byte more is refused below, so the
    // limit is inclusive.
    const auto kept = images::shrink_or_keep(picture(of_size(k.head, 2'097'152), k.extension));
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->is<Keep>());

    const auto refused = images::shrink_or_keep(picture(of_size(k.head, 2'097'153), k.extension));
    ASSERT_FALSE(refused.has_value());
    const auto* too_large = refused.error().get<images::image_error::TooLarge>();
    ASSERT_NE(too_large, nullptr);
    EXPECT_EQ(too_large->limit, 2'097'152u);
  }
}

TEST(PictureShrink, DataThatDoesNotDecodeCannotBeShrunk) {
  const Bytes png = testing_support::make_png(800, 500, PngLayout::Rgb8, testing_support::noise());
  // Failing to decode is not an error of shrink_or_keep: the outcome has a value, CouldNotShrink,
  // with a text that is not empty. The halved PNG has an intact start and fails only once its data
  // runs out. The last case is a valid JPEG, yet the png extension makes it fail, so the bytes are
  // not identified afresh.
  const struct {
    const char* name;
    images::Picture in;
  } cases[] = {
      {"JPEG signature, then junk", picture({0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, "jpg")},
      {"PNG signature, then junk", picture({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                            1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                                           "png")},
      {"PNG cut in half", picture(Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)), "png")},
      {"WebP header, then junk", picture({'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ', 1,
                                          2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                                         "webp")},
      {"JPEG bytes named png", picture(testing_support::make_jpeg(800, 500, testing_support::noise()), "png")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = images::shrink_or_keep(c.in);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    const auto* failed = outcome->get<CouldNotShrink>();
    ASSERT_NE(failed, nullptr);
    EXPECT_FALSE(failed->text.empty());
  }
}

TEST(PictureShrink, DownloadIsStoredAsItCameUnlessShrunk) {
  const Bytes corrupt{0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes small_gif{'G', 'I', 'F', '8', '9', 'a', 0, 0};
  const Bytes large = testing_support::make_jpeg(1280, 800, testing_support::noise());
  // The corrupt JPEG stands for CouldNotShrink, the GIF for Keep and the large JPEG for Shrunk.
  // The first two must come back byte for byte.
  const struct {
    const char* name;
    images::Picture in;
    bool unchanged;
  } cases[] = {
      {"corrupt JPEG", picture(corrupt, "jpg"), true},
      {"GIF", picture(small_gif, "gif"), true},
      {"large JPEG", picture(large, "jpg"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stored = images::shrink_download(c.in);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    EXPECT_EQ(stored->extension, c.in.extension);
    EXPECT_EQ(stored->bytes == c.in.bytes, c.unchanged);
  }

  // Errors are not turned into the original picture: one byte over the limit for kinds that are
  // not decoded still refuses the download.
  const auto refused = images::shrink_download(picture(Bytes(2'097'153, 'G'), "gif"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<images::image_error::TooLarge>());
}

TEST(PictureShrink, OnlyRgbColourProfilesAreEmbedded) {
  // An ICC header names its colour space with four characters in bytes 16 to 19, hence the space
  // after RGB.
  const auto rgb = testing_support::icc_profile("RGB ");
  const auto jpeg_with = [](Bytes icc) {
    JpegOptions options;
    options.extras.icc = std::move(icc);
    return picture(testing_support::make_jpeg(1280, 800, testing_support::noise(), options), "jpg");
  };
  // Alpha 100 on every pixel forces PNG output, which covers the second way of embedding a
  // profile.
  const auto transparent = [](std::uint32_t y, std::span<Rgba> row) {
    testing_support::noise()(y, row);
    for (auto& p : row) p.a = 100;
  };
  // The 19-byte profile is cut one byte before the end of the colour space field, so it has to be
  // dropped without reading past its end. A dropped profile does not stop the shrink; the output
  // simply has none.
  const struct {
    const char* name;
    images::Picture in;
    const char* extension;
    bool embedded;
  } cases[] = {
      {"RGB profile, JPEG out", jpeg_with(rgb), "jpg", true},
      {"grey profile", jpeg_with(testing_support::icc_profile("GRAY")), "jpg", false},
      {"CMYK profile", jpeg_with(testing_support::icc_profile("CMYK")), "jpg", false},
      {"profile shorter than 20 bytes", jpeg_with(Bytes(rgb.begin(), rgb.begin() + 19)), "jpg", false},
      {"RGB profile, PNG out",
       picture(testing_support::make_png(1280, 800, PngLayout::Rgba8, transparent, {std::nullopt, rgb}), "png"), "png",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = shrunk(c.in, c.extension);
    EXPECT_EQ(out.icc, c.embedded ? rgb : Bytes{});
  }
}

TEST(PictureShrink, PremultiplyingAndDividingByAlpha) {
  // Each row is multiplied and then divided in place. In 8 bits, 200 * 128/255 = 100.4 is stored
  // as 100, and 100 * 255/128 = 199.2 comes back as 199, so a round trip may lose a step. Alpha
  // itself stays as it was. With alpha 0 the colours become 0 and stay 0, so the divide step must
  // not divide by it. The float values are exact in binary, which is why they can be compared for
  // equality.
  const struct {
    const char* name;
    PixelLayout layout;
    images::Samples before, multiplied, divided;
  } cases[] = {
      {"8-bit", PixelLayout::GreyAlpha8, Bytes{200, 128}, Bytes{100, 128}, Bytes{199, 128}},
      {"8-bit opaque", PixelLayout::Rgba8, Bytes{255, 1, 77, 255}, Bytes{255, 1, 77, 255}, Bytes{255, 1, 77, 255}},
      {"8-bit clear", PixelLayout::Rgba8, Bytes{10, 255, 3, 0}, Bytes{0, 0, 0, 0}, Bytes{0, 0, 0, 0}},
      {"16-bit", PixelLayout::Rgba16, std::vector<std::uint16_t>{40000, 65535, 0, 32768},
       std::vector<std::uint16_t>{20000, 32768, 0, 32768}, std::vector<std::uint16_t>{39999, 65535, 0, 32768}},
      {"16-bit opaque", PixelLayout::GreyAlpha16, std::vector<std::uint16_t>{65535, 65535},
       std::vector<std::uint16_t>{65535, 65535}, std::vector<std::uint16_t>{65535, 65535}},
      {"float", PixelLayout::Rgba32F, std::vector<float>{0.5f, 0.25f, 1.0f, 0.5f},
       std::vector<float>{0.25f, 0.125f, 0.5f, 0.5f}, std::vector<float>{0.5f, 0.25f, 1.0f, 0.5f}},
      {"float clear", PixelLayout::Rgba32F, std::vector<float>{0.5f, 0.25f, 1.0f, 0.0f},
       std::vector<float>{0, 0, 0, 0}, std::vector<float>{0, 0, 0, 0}},
      {"no alpha", PixelLayout::Rgb8, Bytes{10, 20, 30}, Bytes{10, 20, 30}, Bytes{10, 20, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedPicture p{1, 1, c.layout, c.before};
    images::premultiply_alpha(p, images::AlphaStep::Multiply);
    EXPECT_EQ(p.samples, c.multiplied);
    images::premultiply_alpha(p, images::AlphaStep::Divide);
    EXPECT_EQ(p.samples, c.divided);
  }

  // Dividing never goes past full scale.
  DecodedPicture bright{1, 1, PixelLayout::GreyAlpha8, Bytes{255, 10}};
  images::premultiply_alpha(bright, images::AlphaStep::Divide);
  EXPECT_EQ(bright.samples, images::Samples(Bytes{255, 10}));
}

TEST(PictureShrink, ShrinkingTakesTurnsOnTheLockWhileKeptKindsGoOn) {
  const auto jpeg = picture(testing_support::make_jpeg(1280, 800, testing_support::noise()), "jpg");
  // Declared outside the block on purpose. The destructor of a future from std::async waits for
  // its task, so inside the block it would wait for a shrink that needs the lock still held there.
  // It also comes after jpeg, which the task uses by reference and which must outlive it.
  std::future<std::expected<images::ShrinkOutcome, images::ImageError>> waiting;
  {
    std::lock_guard held(images::SHRINK_LOCK);
    waiting = std::async(std::launch::async, [&] { return images::shrink_or_keep(jpeg); });
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);

    // Runs while the lock is still held, so it can only finish if a kept kind does not wait for
    // the lock.
    auto gif = std::async(std::launch::async, [] { return images::shrink_or_keep(picture({'G', 'I', 'F', '8', '7', 'a'}, "gif")); });
    ASSERT_EQ(gif.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(gif.get().has_value());
  }
  const auto outcome = waiting.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->is<Shrunk>());

  // A failed shrink leaves the lock free for the next one.
  ASSERT_TRUE(images::shrink_or_keep(picture({0xFF, 0xD8, 0xFF, 0}, "jpg")).has_value());
  ASSERT_TRUE(images::SHRINK_LOCK.try_lock());
  // The lock is global, so leaving it held would block the next shrink in this process.
  images::SHRINK_LOCK.unlock();
}

}  // namespace

}  // namespace picture_shrink_test
