#include "hub_link/lan_secret.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "secrets/memory_store.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"

namespace lan_secret_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes secret_of(std::size_t size, std::uint8_t first) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

std::string base64(const Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// The memory store, counting the saves.
class CountingStore final : public secrets::SecretStore {
 public:
  std::expected<std::optional<secrets::DeviceSecrets>, secrets::SecretsError> load() override { return inner.load(); }
  std::expected<void, secrets::SecretsError> save(const secrets::DeviceSecrets& s) override {
    ++saves;
    return inner.save(s);
  }
  std::expected<void, secrets::SecretsError> clear() override { return inner.clear(); }
  std::string_view kind() const override { return "counting"; }

  secrets::MemoryStore inner;
  int saves = 0;
};

class LanSecret : public ::testing::Test {
 protected:
  LanSecret() {
    auto owned = std::make_unique<CountingStore>();
    store = owned.get();
    device->secrets = std::move(owned);
  }

  void save_record(const std::optional<Bytes>& lan) {
    secrets::DeviceSecrets record;
    record.database_key[0] = 1;
    if (lan) record.lan_secret = secure::Bytes(lan->begin(), lan->end());
    ASSERT_TRUE(store->inner.save(record).has_value());
  }

  void setting(const char* key, const std::optional<nlohmann::json>& value) {
    auto done = device->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
      auto r = value ? conn.execute("INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES (?1, ?2, 1)",
                                    std::string(key), value->dump())
                     : conn.execute("DELETE FROM settings WHERE key = ?1", std::string(key));
      if (!r) return std::unexpected(errors::PosError::from_db_error(r.error()));
      return {};
    });
    ASSERT_TRUE(done.has_value());
  }

  std::optional<Bytes> stored() {
    auto record = store->inner.load();
    if (!record || !*record || !(*record)->lan_secret) return std::nullopt;
    return Bytes((*record)->lan_secret->begin(), (*record)->lan_secret->end());
  }

  testing_support::TempDir dir;
  std::shared_ptr<till::OpenTill> device = [this] {
    std::filesystem::create_directories(dir / "dev");
    return testing_support::open_test_device(dir / "dev");
  }();
  CountingStore* store = nullptr;
};

TEST_F(LanSecret, TakesAUsableSecretFromTheSettingsAndKeepsTheLastGoodOne) {
  const Bytes old = secret_of(32, 0);
  const Bytes a = secret_of(32, 100);
  const Bytes b = secret_of(32, 150);
  const Bytes long_one = secret_of(48, 50);
  struct Case {
    const char* name;
    std::optional<nlohmann::json> own;              // "branch_lan_secret"
    std::optional<nlohmann::json> device_settings;  // "device_settings"
    std::optional<Bytes> before;                    // the record's secret
    std::optional<Bytes> answer;                    // also the record's afterwards
    int saves;
  };
  const Case cases[] = {
      {"the setting before device_settings", base64(a), nlohmann::json{{"branch_lan_secret", base64(b)}}, old, a, 1},
      {"device_settings when the setting is no text", 42, nlohmann::json{{"branch_lan_secret", base64(b)}}, old, b, 1},
      {"device_settings alone", std::nullopt, nlohmann::json{{"branch_lan_secret", base64(b)}}, std::nullopt, b, 1},
      {"31 bytes ignored", base64(secret_of(31, 9)), std::nullopt, old, old, 0},
      {"48 bytes taken", base64(long_one), std::nullopt, old, long_one, 1},
      {"white space around", " " + base64(a) + "\n", std::nullopt, old, a, 1},
      {"missing padding ignored", base64(secret_of(32, 1)).substr(0, 43), std::nullopt, old, old, 0},
      {"not base64", "not a secret at all, not even close!!!!!!!", std::nullopt, old, old, 0},
      {"the same secret saves nothing", base64(a), std::nullopt, a, a, 0},
      {"no setting keeps the stored one", std::nullopt, nlohmann::json::object(), old, old, 0},
      {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    save_record(c.before);
    setting("branch_lan_secret", c.own);
    setting("device_settings", c.device_settings);
    store->saves = 0;
    const auto secret = hub_link::lan_secret(*device);
    ASSERT_TRUE(secret.has_value()) << c.name << ": " << secret.error().message();
    const std::optional<Bytes> got = *secret ? std::optional(Bytes((*secret)->begin(), (*secret)->end())) : std::nullopt;
    EXPECT_EQ(got, c.answer) << c.name;
    EXPECT_EQ(stored(), c.answer) << c.name;
    EXPECT_EQ(store->saves, c.saves) << c.name;
  }
}

TEST_F(LanSecret, ANewSecretIsSavedOnce) {
  save_record(std::nullopt);
  setting("branch_lan_secret", base64(secret_of(32, 3)));
  ASSERT_TRUE(hub_link::lan_secret(*device).has_value());
  ASSERT_TRUE(hub_link::lan_secret(*device).has_value());
  EXPECT_EQ(store->saves, 1);
  EXPECT_EQ(stored(), secret_of(32, 3));
}

TEST_F(LanSecret, ADeviceWithoutSavedSecretsMustBeSetUpAgain) {
  setting("branch_lan_secret", base64(secret_of(32, 3)));
  const auto secret = hub_link::lan_secret(*device);
  ASSERT_FALSE(secret.has_value());
  EXPECT_EQ(secret.error().code(), "must_set_up_again");
  EXPECT_EQ(secret.error().message(), "this till must be set up again: no saved secrets");
}

TEST(DecodeBase64, TakesOnlyTheCanonicalForm) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"YWJj", "abc"},     {"YWI=", "ab"},  {"YQ==", "a"},   {" YQ==\t", "a"}, {"YQ", std::nullopt},
      {"YR==", std::nullopt}, {"Y===", std::nullopt}, {"YW=j", std::nullopt}, {"YW-j", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) {
    const auto decoded = hub_link::decode_base64(text);
    const std::optional<std::string> got =
        decoded ? std::optional(std::string(decoded->begin(), decoded->end())) : std::nullopt;
    EXPECT_EQ(got, bytes) << text;
  }
}

}  // namespace

}  // namespace lan_secret_test
