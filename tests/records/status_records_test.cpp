/*
 * Checks the JSON that permissions, payment methods, status records, pair lists and count maps
 * turn into. The tests walk tables of values with their expected texts, build a JSON value and
 * compare its dump() with the text byte for byte. These values keep object keys in byte order, so
 * expected keys are sorted by name and not by field. In the printer and device records a missing
 * value keeps its key and is written as null, and size checks catch a key that is added or
 * dropped.
 */
#include "records/status_records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/payment_method_json.hpp"
#include "records/permission.hpp"

namespace {

TEST(StatusRecords, PermissionsWriteTheirEighteenTextsInDeclaredOrder) {
  constexpr std::string_view kTexts[] = {
      "tenant.staff.activity.view",
      "tenant.staff.pins.manage",
      "tenant.points.void",
      "tenant.visits.edit",
      "tenant.stock.manage",
      "tenant.customers.enrol",
      "tenant.points.redeem.confirm",
      "tenant.pos.devices.manage",
      "tenant.pos.shifts.view",
      "tenant.pos.shifts.view_expected",
      "tenant.pos.shifts.manage",
      "tenant.pos.cash.pay_out",
      "tenant.pos.weights.type_in",
      "tenant.pos.sent_lines.void",
      "tenant.pos.tables.transfer",
      "tenant.pos.tabs.left_unpaid",
      "tenant.points.award",
      "tenant.reservations.manage",
  };
  // These two checks tie the table to the enum: eighteen texts, with ReservationsManage at 17, the
  // last index. They keep the casts in the loop within 0 to 17, and an enumerator inserted ahead
  // of the last one stops the build.
  static_assert(std::size(kTexts) == 18);
  static_assert(static_cast<std::size_t>(Permission::ReservationsManage) == 17);
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    // The index is the enumerator's number, so i = 2 must give tenant.points.void. Reordering the
    // enum or the table alone breaks the pairing.
    const auto permission = static_cast<Permission>(i);
    EXPECT_EQ(permission_text(permission), kTexts[i]);
    // The quotes are added by hand because dump() gives a JSON string; none of these texts holds a
    // character that JSON escapes.
    EXPECT_EQ(json::to_value(permission).dump(), "\"" + std::string(kTexts[i]) + "\"");
    EXPECT_EQ(json::to_text(permission), "\"" + std::string(kTexts[i]) + "\"");
  }
  // The loop works by number alone; this ties a name to its text, at index 10.
  EXPECT_EQ(permission_text(Permission::PosShiftsManage), "tenant.pos.shifts.manage");
}

TEST(StatusRecords, PaymentMethodsWriteTheirTexts) {
  using pricing::PaymentMethod;
  const struct {
    PaymentMethod method;
    std::string_view json;
  } cases[] = {
      {PaymentMethod::Cash, R"("cash")"},         {PaymentMethod::Mpesa, R"("mpesa")"},
      {PaymentMethod::Card, R"("card")"},         {PaymentMethod::BankTransfer, R"("bank_transfer")"},
      {PaymentMethod::Other, R"("other")"},       {PaymentMethod::Credit, R"("credit")"},
      {PaymentMethod::Account, R"("account")"},   {PaymentMethod::Voucher, R"("voucher")"},
      {PaymentMethod::MpesaStk, R"("mpesa_stk")"}, {PaymentMethod::Mixed, R"("mixed")"},
      {PaymentMethod::Deposit, R"("deposit")"},
  };
  for (const auto& c : cases) {
    // Two routes must agree: the JSON value that is then dumped, and the text written directly.
    EXPECT_EQ(json::to_value(c.method).dump(), c.json);
    EXPECT_EQ(json::to_text(c.method), c.json);
  }
  // Inside a record written as a value, e.g. a refund's method.
  const std::map<std::string, PaymentMethod> payload{{"refund_method", PaymentMethod::MpesaStk}};
  // The map's values go through the same conversion as a bare method, so the nested one is written
  // as its text and not as the enum's number.
  EXPECT_EQ(json::to_value(payload).dump(), R"({"refund_method":"mpesa_stk"})");
}

TEST(StatusRecords, LockoutStateWritesTheTaggedObjectOfEachState) {
  // Each state writes only its own fields beside the state tag. The tag's place follows from the
  // key sort: failures_left_before_lock comes before state, until_ms after it. Zero failures left
  // is still open, and a negative time is written as it stands.
  const struct {
    LockoutState state;
    std::string_view json;
  } cases[] = {
      {{lockout::Open{3}}, R"({"failures_left_before_lock":3,"state":"open"})"},
      {{lockout::Open{0}}, R"({"failures_left_before_lock":0,"state":"open"})"},
      {{lockout::LockedUntil{1765900000000}}, R"({"state":"locked_until","until_ms":1765900000000})"},
      {{lockout::LockedUntil{-1}}, R"({"state":"locked_until","until_ms":-1})"},
      {{lockout::LockedUntilManager{}}, R"({"state":"locked_until_manager"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.state.to_value().dump(), c.json);
}

TEST(StatusRecords, HealthyDatabaseCarriesNoDetailAndDamagedAlwaysDoes) {
  // The detail key depends on the state and not on the text: Damaged with an empty string still
  // writes it. The line break in the first detail is a real one in the value and must come out as
  // a backslash and an n.
  const struct {
    DatabaseHealth health;
    std::string_view json;
  } cases[] = {
      {{health::Healthy{}}, R"({"state":"healthy"})"},
      {{health::Damaged{"*** in database main ***\nPage 7: btreeInitPage() returns error code 11"}},
       R"({"detail":"*** in database main ***\nPage 7: btreeInitPage() returns error code 11","state":"damaged"})"},
      {{health::Damaged{""}}, R"({"detail":"","state":"damaged"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.health.to_value().dump(), c.json);
}

// Leaves the optional and defaulted fields alone, so the expected text shows what they start as:
// 50 and 500 for the drawer times, an empty role, false for is_default, and null for the pin, baud
// rate and label fields.
PrinterConfig receipt_printer() {
  PrinterConfig p;
  p.id = "p1";
  p.name = "Front counter";
  p.transport = "network";
  p.address = "192.168.1.50:9100";
  p.paper_width_mm = 80;
  p.characters_per_line = 48;
  p.code_page = "cp437";
  p.supports_qr = true;
  return p;
}

// Sets what receipt_printer leaves out. The drawer times 60 and 240 differ from the defaults 50
// and 500, so a writer that ignored the fields would show up. Only supports_qr keeps its default
// here.
PrinterConfig label_printer() {
  PrinterConfig p;
  p.id = "p2";
  p.name = "Labels";
  p.transport = "serial";
  p.address = "/dev/ttyS0";
  p.paper_width_mm = 58;
  p.characters_per_line = 32;
  p.code_page = "cp850";
  p.drawer_pin = 5;
  p.drawer_on_ms = 60;
  p.drawer_off_ms = 240;
  p.role = "label";
  p.label_language = "zpl";
  p.label_width_mm = 50;
  p.label_height_mm = 30;
  p.label_gap_mm = 2;
  p.baud_rate = 9600;
  p.is_default = true;
  return p;
}

TEST(StatusRecords, PrinterListWritesEveryKeyInByteOrderWithNullsForAbsentValues) {
  // The table below holds spans, which point at these vectors without owning them. Both must be
  // named and live until the last check; a temporary vector in the table would leave its span
  // dangling.
  const std::vector<PrinterConfig> none;
  const std::vector<PrinterConfig> both{receipt_printer(), label_printer()};
  const struct {
    std::span<const PrinterConfig> printers;
    std::string_view json;
  } cases[] = {
      {none, "[]"},
      {both,
       R"([{"address":"192.168.1.50:9100","baud_rate":null,"characters_per_line":48,"code_page":"cp437",)"
       R"("drawer_off_ms":500,"drawer_on_ms":50,"drawer_pin":null,"id":"p1","is_default":false,"label_gap_mm":null,)"
       R"("label_height_mm":null,"label_language":null,"label_width_mm":null,"name":"Front counter",)"
       R"("paper_width_mm":80,"role":"","supports_qr":true,"transport":"network"},)"
       R"({"address":"/dev/ttyS0","baud_rate":9600,"characters_per_line":32,"code_page":"cp850",)"
       R"("drawer_off_ms":240,"drawer_on_ms":60,"drawer_pin":5,"id":"p2","is_default":true,"label_gap_mm":2,)"
       R"("label_height_mm":30,"label_language":"zpl","label_width_mm":50,"name":"Labels",)"
       R"("paper_width_mm":58,"role":"label","supports_qr":false,"transport":"serial"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrinterConfig::to_value(c.printers).dump(), c.json);
  // Element 0 is the printer with unset fields, so 18 keys there proves that nulls are written and
  // not skipped.
  EXPECT_EQ(PrinterConfig::to_value(both)[0].size(), 18u);
}

// Sets 13 fields and leaves the rest at their defaults. The quotes in tenant_name make the writer
// escape them.
DeviceState enrolled_device() {
  DeviceState d;
  d.device_uuid = "0b8e4b7a-3c1d-4f0e-9a57-1d2c3b4a5f60";
  d.device_code = "T01";
  d.device_name = "Till 1";
  d.branch_uuid = "b-1";
  d.branch_code = "NBO";
  d.tenant_uuid = "t-1";
  d.tenant_name = "Mama \"Njeri\" Cafe";
  d.api_base_url = "https://office.example/api/v1";
  d.role = "till_and_hub";
  d.receipt_prefix = "NBO-T01";
  d.enrolled_at = 1765800000000;
  d.schema_version = 16;
  d.app_version = "1.4.2";
  return d;
}

TEST(StatusRecords, DeviceStateWritesNullWithoutRecordAndAllKeysOtherwise) {
  // Adds the 14 nullable values and the wipe_discard_unsynced flag, which with the 13 fields of
  // enrolled_device make the 28 keys. Times from 1765900000000 to 1765900000004 differ in the last
  // digit, so two swapped fields would show in the text.
  DeviceState synced = enrolled_device();
  synced.token_expires_at = 1768400000000;
  synced.last_successful_sync_at = 1765900000000;
  synced.last_push_at = 1765900000001;
  synced.last_pull_at = 1765900000002;
  synced.revoked_at = 1765900000003;
  synced.wipe_requested_at = 1765900000004;
  synced.wipe_discard_unsynced = true;
  synced.bootstrap_completed_at = 1765800001000;
  synced.bootstrap_snapshot_seq = 4411;
  synced.server_latest_seq = 4520;
  synced.server_clock_offset_ms = -350;
  synced.min_app_version = "1.4.0";
  synced.hub_address = "192.168.1.20:8443";
  synced.hub_fingerprint = "ab:cd";
  synced.diagnostics_flag = "requested";
  const struct {
    // An empty optional means no record at all and becomes a bare null, which is distinct from a
    // record whose nullable fields are null.
    std::optional<DeviceState> state;
    std::string_view json;
  } cases[] = {
      {std::nullopt, "null"},
      {enrolled_device(),
       R"({"api_base_url":"https://office.example/api/v1","app_version":"1.4.2","bootstrap_completed_at":null,)"
       R"("bootstrap_snapshot_seq":null,"branch_code":"NBO","branch_uuid":"b-1","device_code":"T01",)"
       R"("device_name":"Till 1","device_uuid":"0b8e4b7a-3c1d-4f0e-9a57-1d2c3b4a5f60","diagnostics_flag":null,)"
       R"("enrolled_at":1765800000000,"hub_address":null,"hub_fingerprint":null,"last_pull_at":null,)"
       R"("last_push_at":null,"last_successful_sync_at":null,"min_app_version":null,"receipt_prefix":"NBO-T01",)"
       R"("revoked_at":null,"role":"till_and_hub","schema_version":16,"server_clock_offset_ms":null,)"
       R"("server_latest_seq":null,"tenant_name":"Mama \"Njeri\" Cafe","tenant_uuid":"t-1",)"
       R"("token_expires_at":null,"wipe_discard_unsynced":false,"wipe_requested_at":null})"},
      {synced,
       R"({"api_base_url":"https://office.example/api/v1","app_version":"1.4.2","bootstrap_completed_at":1765800001000,)"
       R"("bootstrap_snapshot_seq":4411,"branch_code":"NBO","branch_uuid":"b-1","device_code":"T01",)"
       R"("device_name":"Till 1","device_uuid":"0b8e4b7a-3c1d-4f0e-9a57-1d2c3b4a5f60",)"
       R"("diagnostics_flag":"requested","enrolled_at":1765800000000,"hub_address":"192.168.1.20:8443",)"
       R"("hub_fingerprint":"ab:cd","last_pull_at":1765900000002,"last_push_at":1765900000001,)"
       R"("last_successful_sync_at":1765900000000,"min_app_version":"1.4.0","receipt_prefix":"NBO-T01",)"
       R"("revoked_at":1765900000003,"role":"till_and_hub","schema_version":16,"server_clock_offset_ms":-350,)"
       R"("server_latest_seq":4520,"tenant_name":"Mama \"Njeri\" Cafe","tenant_uuid":"t-1",)"
       R"("token_expires_at":1768400000000,"wipe_discard_unsynced":true,"wipe_requested_at":1765900000004})"},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceState::to_value(c.state).dump(), c.json);
  EXPECT_EQ(DeviceState::to_value(enrolled_device()).size(), 28u);
}

TEST(StatusRecords, DeviceEntityWritesAllKeysAndCopiesSettingsAndOfflineAsTheyAre) {
  DeviceEntity bare;
  bare.uuid = "d-1";
  bare.name = "Till 1";
  bare.code = "T01";
  bare.kind = "till";
  bare.branch_uuid = "b-1";
  bare.receipt_prefix = "NBO-T01";

  // Starts from bare, so the six fields set above stay equal; the eleven set below complete the 17
  // keys.
  DeviceEntity full = bare;
  full.tenant_id = 42;
  // The key sort reaches nested objects: a moves ahead of z, and the inner a ahead of b. Arrays
  // keep their order, so the 1 stays in front of its object, and the null inside is data that must
  // survive.
  full.settings = nlohmann::json::parse(R"({"z":[1,{"b":2,"a":null}],"a":"x"})");
  full.wipe_requested = true;
  full.next_receipt_counter = 1001;
  full.last_device_seq = 77;
  full.branch_lan_secret = "c2VjcmV0";
  full.tls_fingerprint = "ab:cd";
  full.runs_store_hub = true;
  full.hub_address = "192.168.1.20:8443";
  // Raw JSON like settings, here an array of a number and a text. Left unset in bare, both come
  // out as null.
  full.offline = nlohmann::json::array({3, "days"});
  // This time is a text, not a millisecond count like those in DeviceState, so its microseconds
  // and Z must pass through unchanged.
  full.updated_at = "2026-12-16T10:00:00.123456Z";

  const struct {
    DeviceEntity entity;
    std::string_view json;
  } cases[] = {
      {bare,
       R"({"branch_lan_secret":null,"branch_uuid":"b-1","code":"T01","hub_address":null,"kind":"till",)"
       R"("last_device_seq":null,"name":"Till 1","next_receipt_counter":null,"offline":null,)"
       R"("receipt_prefix":"NBO-T01","runs_store_hub":false,"settings":null,"tenant_id":null,)"
       R"("tls_fingerprint":null,"updated_at":null,"uuid":"d-1","wipe_requested":false})"},
      {full,
       R"({"branch_lan_secret":"c2VjcmV0","branch_uuid":"b-1","code":"T01","hub_address":"192.168.1.20:8443",)"
       R"("kind":"till","last_device_seq":77,"name":"Till 1","next_receipt_counter":1001,"offline":[3,"days"],)"
       R"("receipt_prefix":"NBO-T01","runs_store_hub":true,"settings":{"a":"x","z":[1,{"a":null,"b":2}]},)"
       R"("tenant_id":42,"tls_fingerprint":"ab:cd","updated_at":"2026-12-16T10:00:00.123456Z","uuid":"d-1",)"
       R"("wipe_requested":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.entity.to_value().dump(), c.json);
  EXPECT_EQ(full.to_value().size(), 17u);
}

TEST(StatusRecords, PairListsKeepTheirOrderAndCountMapsSortTheirKeys) {
  using Pairs = std::vector<std::pair<std::string, std::int64_t>>;
  // Pairs become an array of two-element arrays, because an object would sort the names into done,
  // failed, pending. The largest int64 must come out digit for digit; a detour through a double
  // would round it up to 9223372036854775808.
  const struct {
    Pairs pairs;
    std::string_view json;
  } lists[] = {
      {{}, "[]"},
      {{{"pending", 12}, {"failed", -1}, {"done", std::numeric_limits<std::int64_t>::max()}},
       R"([["pending",12],["failed",-1],["done",9223372036854775807]])"},
  };
  for (const auto& c : lists) EXPECT_EQ(pair_list_to_value(c.pairs).dump(), c.json);

  using Counts = std::map<std::string, std::int64_t>;
  // Keys sort as text and not as numbers: 1000 comes first because 1 sorts before 5, and 5
  // precedes 50 because it is a prefix of it.
  const struct {
    Counts counts;
    std::string_view json;
  } maps[] = {
      {{}, "{}"},
      {{{"50", 2}, {"1000", 1}, {"5", -3}}, R"({"1000":1,"5":-3,"50":2})"},
  };
  for (const auto& c : maps) EXPECT_EQ(json::to_value(c.counts).dump(), c.json);
}

}  // namespace
