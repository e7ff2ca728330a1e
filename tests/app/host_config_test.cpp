#include "app/host_config.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace host_config_test {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;

TEST(DataFolder, LiesBesideTheApplicationDataDirectory) {
  struct Case {
    fs::path app_data_dir;
    fs::path data_folder;
  };
  const Case cases[] = {
      {"/home/a/.local/share/x.y.till", "/home/a/.local/share/Vorlek/Till"},
      {"/", "/Vorlek/Till"},
      {"/x.y.till", "/Vorlek/Till"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::data_folder(c.app_data_dir), c.data_folder) << c.app_data_dir;
}

TEST(AppDataDir, IsTheLocalFolderJoinedWithTheIdentifier) {
  ScopedEnv local("VORLEK_LOCAL_APP_DATA", "/home/a/.local/share");
  auto dir = app::app_data_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, fs::path("/home/a/.local/share") / app::kIdentifier);
  EXPECT_EQ(app::host_config(*dir).data_dir, fs::path("/home/a/.local/share/Vorlek/Till"));
}

TEST(AppDataDir, FailsForARelativeFolder) {
  ScopedEnv local("VORLEK_LOCAL_APP_DATA", "relative/share");
  EXPECT_FALSE(app::app_data_dir().has_value());
}

TEST(MachineFolder, IsVorlekTillInTheMachineWideFolder) {
  ScopedEnv program("VORLEK_PROGRAM_DATA", "/srv/data");
  EXPECT_EQ(app::machine_folder(), fs::path("/srv/data/Vorlek/Till"));
}

TEST(HostConfig, CarriesTheTillsStartOptions) {
  const till::HostConfig config = app::host_config("/home/a/.local/share/x.y.till");
  EXPECT_EQ(config.data_dir, fs::path("/home/a/.local/share/Vorlek/Till"));
  EXPECT_EQ(config.app_version, "0.4.0");
  EXPECT_EQ(config.platform, "windows");
  EXPECT_EQ(config.min_free_disk_bytes, 209'715'200u);
  EXPECT_EQ(config.printer_discovery_seconds, 2u);
  EXPECT_EQ(config.exclusive_wait_ms, 15'000u);
  EXPECT_EQ(config.image_setting, 4u);
  EXPECT_TRUE(config.start_workers);
  EXPECT_TRUE(config.file_logging);
}

}  // namespace host_config_test
