/*
 * Checks the sentence each kind of picture error is shown as, and that a file system error code
 * turns into the Save kind. The texts are compared whole, so a change of wording in the error
 * types has to be made here too.
 */
#include "sync/image_error.hpp"

#include <gtest/gtest.h>

namespace image_error_test {

namespace {

using namespace images::image_error;

TEST(ImageError, DisplayTexts) {
  // The inner braces make the kind with its detail, the outer ones the ImageError around it. Sizes
  // are given in plain bytes, so 2097152 appears unrounded.
  const struct {
    images::ImageError error;
    const char* text;
  } cases[] = {
      {{NotHttps{"http://x/a.png"}}, "the picture address is not https: http://x/a.png"},
      {{Download{"timed out"}}, "the picture could not be downloaded: timed out"},
      {{Status{404}}, "the picture server answered 404"},
      {{NotPicture{""}}, "the download is not a picture the till can show: "},
      {{TooLarge{2097152}}, "the picture is larger than 2097152 bytes"},
      {{Save{"disk full", {}}}, "the picture could not be saved: disk full"},
      {{FolderFull{209715200}}, "the picture folder is full at 209715200 bytes"},
      {{TooBigToShrink{"20000 x 20000"}}, "the picture is too big to shrink: 20000 x 20000"},
      {{Read{"bad header"}}, "the picture could not be read: bad header"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(ImageError, FileSystemFailuresBecomeSave) {
  const auto error = images::io_error(std::make_error_code(std::errc::no_space_on_device));
  ASSERT_TRUE(error.is<Save>());
  // Only the beginning is compared, because the rest is the system's own text for the code and
  // differs between platforms.
  EXPECT_TRUE(error.message().starts_with("the picture could not be saved: "));
  EXPECT_EQ(error.get<Save>()->code, std::errc::no_space_on_device);  // what tells a file failure from the rest
}

}  // namespace

}  // namespace image_error_test
