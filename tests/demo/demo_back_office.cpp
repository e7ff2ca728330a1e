// A back office to try the till against: the tests' fake on 127.0.0.1, serving one branch with a cashier, a
// manager and a few items with barcodes, and approving every enrolment at once. It writes its address and
// its certificate authority into the folder it is given, prints what to type, and runs until stopped.
#include <argon2.h>
#include <pthread.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/fake_back_office.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::FakeBackOffice;
using testing_support::FakeResponse;
using testing_support::RecordedRequest;

constexpr const char* kDevice =
    R"({"uuid":"7a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d","name":"Demo till","code":"D1","kind":"till",)"
    R"("branch_uuid":"demo-branch","receipt_prefix":"DEMO-"})";

struct DemoStaff {
  const char* uuid;
  const char* name;
  const char* role;
  const char* pin;
  json permissions;
};

// Light hashing parameters: the PINs are for trying the till, not for keeping anything safe.
std::string pin_hash(std::string_view pin) {
  constexpr std::uint32_t kTime = 1, kMemoryKib = 8, kLanes = 1, kHashBytes = 32;
  constexpr std::string_view salt = "demo-back-office";
  std::string encoded(
      argon2_encodedlen(kTime, kMemoryKib, kLanes, static_cast<std::uint32_t>(salt.size()), kHashBytes, Argon2_id),
      '\0');
  if (argon2id_hash_encoded(kTime, kMemoryKib, kLanes, pin.data(), pin.size(), salt.data(), salt.size(), kHashBytes,
                            encoded.data(), encoded.size()) != ARGON2_OK)
    return {};
  encoded.resize(encoded.find('\0'));
  return encoded;
}

json page(const std::string& entity, json records) {
  return {{"entity", entity}, {"records", std::move(records)}, {"has_more", false}, {"next_after", nullptr}};
}

json item(const char* uuid, const char* name, std::int64_t cents, const char* barcode) {
  return {{"uuid", uuid}, {"name", name},           {"kind", "product"},
          {"price_cents", cents}, {"barcode", barcode}, {"is_active", true}};
}

void serve(FakeBackOffice& office, const std::vector<DemoStaff>& staff, const json& items) {
  office.on("POST", "/api/v1/pos/enrolments",
            FakeResponse::json(200, R"({"user_code":"DEMO-0001","device_code":"demo-device-code",)"
                                    R"("verification_uri":"https://127.0.0.1/activate","expires_in":600,"interval":1})"));
  office.on("POST", "/api/v1/pos/enrolments/token",
            FakeResponse::json(200, R"({"access_token":"demo-token","token_type":"Bearer",)"
                                    R"("expires_at":"2099-01-01T00:00:00Z","device":)" + std::string(kDevice) + "}"));
  office.on("POST", "/api/v1/pos/device/token/refresh",
            FakeResponse::json(200, R"({"access_token":"demo-token","token_type":"Bearer",)"
                                    R"("expires_at":"2099-01-01T00:00:00Z"})"));
  office.on("GET", "/api/v1/pos/device", FakeResponse::json(200, R"({"device":)" + std::string(kDevice) + "}"));
  office.on("POST", "/api/v1/pos/device/heartbeat",
            FakeResponse::json(200, R"({"device":)" + std::string(kDevice) + "}"));

  json staff_records = json::array();
  for (const auto& s : staff)
    staff_records.push_back({{"uuid", s.uuid},
                             {"name", s.name},
                             {"role", s.role},
                             {"permissions", s.permissions},
                             {"pin_hash", pin_hash(s.pin)},
                             {"is_active", true}});
  const json entities = json::array({{{"entity", "staff"}, {"count", staff_records.size()}},
                                     {{"entity", "catalogue_item"}, {"count", items.size()}},
                                     {{"entity", "tenant_settings"}, {"count", 1}}});
  office.on("GET", "/api/v1/pos/bootstrap",
            FakeResponse::json(200, json{{"snapshot_seq", 1}, {"entities", entities}}.dump()));
  office.on("GET", "/api/v1/pos/bootstrap/staff", FakeResponse::json(200, page("staff", staff_records).dump()));
  office.on("GET", "/api/v1/pos/bootstrap/catalogue_item", FakeResponse::json(200, page("catalogue_item", items).dump()));
  office.on("GET", "/api/v1/pos/bootstrap/tenant_settings",
            FakeResponse::json(200, page("tenant_settings", {{{"capabilities", {"payment_method", "quantity_on_any_item",
                                                                                 "returns"}}}})
                                        .dump()));
  office.on("GET", "/api/v1/pos/changes", FakeResponse::json(200, R"({"changes":[],"next_since":1,"has_more":false})"));
  office.on("POST", "/api/v1/pos/mutations", [](const RecordedRequest& r) {
    json results = json::array();
    const json sent = json::parse(r.body, nullptr, false);
    if (sent.is_object() && sent.contains("mutations") && sent["mutations"].is_array())
      for (const auto& m : sent["mutations"])
        results.push_back({{"uuid", m.value("uuid", "")}, {"status", "applied"}, {"duplicate", false},
                           {"warnings", json::array()}});
    return FakeResponse::json(200, json{{"results", results}}.dump());
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <folder for the address and the certificate authority>\n";
    return 2;
  }
  // Blocked before the server's threads start, so that only the wait below takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const json manager_permissions = {"tenant.pos.shifts.manage", "tenant.pos.shifts.view",
                                    "tenant.pos.shifts.view_expected", "tenant.pos.cash.pay_out", "tenant.points.void"};
  const std::vector<DemoStaff> staff = {
      {"demo-cashier", "Achieng", "cashier", "1234", json::array({"tenant.pos.shifts.manage", "tenant.pos.shifts.view"})},
      {"demo-manager", "Wanjiru", "manager", "4826", manager_permissions},
  };
  const json items = json::array({item("demo-bread", "Bread 400g", 6500, "6161100000011"),
                                  item("demo-milk", "Milk 500ml", 6000, "6161100000028"),
                                  item("demo-sugar", "Sugar 1kg", 18000, "6161100000035"),
                                  item("demo-tea", "Tea leaves 250g", 15000, "6161100000042")});

  FakeBackOffice office;
  serve(office, staff, items);

  const fs::path folder = argv[1];
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::copy_file(office.ca_file(), folder / "ca.pem", fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::cerr << "could not write " << (folder / "ca.pem") << ": " << ec.message() << "\n";
    return 1;
  }
  std::ofstream(folder / "address") << office.base_url() << "\n";

  std::cout << "Demo back office at " << office.base_url() << "\n"
            << "  Type this address in the till's setup; the enrolment is approved at once.\n";
  for (const auto& s : staff) std::cout << "  " << s.role << " " << s.name << ": PIN " << s.pin << "\n";
  std::cout << "  Barcodes:";
  for (const auto& i : items) std::cout << " " << i["barcode"].get<std::string>() << " (" << i["name"].get<std::string>() << ")";
  std::cout << "\n  Ctrl-C stops it." << std::endl;

  int received = 0;
  sigwait(&stop, &received);
  return 0;
}
