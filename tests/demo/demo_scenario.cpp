/*
 * Reads a scenario given as JSON into the Scenario struct and makes the records that the demo back
 * office hands out. read_scenario gives each section to its own reader; the readers throw on a bad
 * shape, and read_scenario alone turns that into a returned ScenarioError. Order matters between
 * them: the staff must be in place before read_branch makes their records, and the enrolment must
 * be read before the shared bills borrow its device name. default_scenario calls two of the same
 * readers directly with fixed input.
 */
#include "tests/demo/demo_scenario.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "tests/demo/generated_shop.hpp"

namespace demo {
namespace {

using nlohmann::json;

// The demo branch's quick sign-in key: the base64 form of kQuickPinKey.
constexpr std::string_view kQuickPinKey = "demo-back-office-quick-pin-key!!";
// The branch record hands out this form while pin_lookup hashes with the raw bytes above, so the
// two constants must change together or the digests no longer fit the key.
constexpr std::string_view kQuickPinKeyBase64 = "ZGVtby1iYWNrLW9mZmljZS1xdWljay1waW4ta2V5ISE=";

// read_enrolment refuses poll answers outside this set, so a new answer has to be added here as
// well as where it is played.
const std::set<std::string, std::less<>> kPollAnswers = {"authorization_pending", "slow_down", "access_denied",
                                                         "expired_token", "approved"};

json demo_item(const char* uuid, const char* name, std::int64_t cents, const char* barcode) {
  return {{"uuid", uuid}, {"name", name},           {"kind", "product"},
          {"price_cents", cents}, {"barcode", barcode}, {"is_active", true}};
}

// The manager here lacks the discount approval permission; default_scenario adds it, while a
// scenario set by a test keeps this plainer list.
std::vector<DemoStaff> demo_staff() {
  const json manager_permissions = {"tenant.pos.shifts.manage",    "tenant.pos.shifts.view",
                                    "tenant.pos.shifts.view_expected", "tenant.pos.cash.pay_out",
                                    "tenant.points.void",          "tenant.pos.devices.manage"};
  return {
      {"demo-cashier", "Achieng", "cashier", "1234", json::array({"tenant.pos.shifts.manage", "tenant.pos.shifts.view"})},
      {"demo-manager", "Wanjiru", "manager", "4826", manager_permissions},
  };
}

json demo_items() {
  return json::array({demo_item("demo-bread", "Bread 400g", 6500, "6161100000011"),
                      demo_item("demo-milk", "Milk 500ml", 6000, "6161100000028"),
                      demo_item("demo-sugar", "Sugar 1kg", 18000, "6161100000035"),
                      demo_item("demo-tea", "Tea leaves 250g", 15000, "6161100000042")});
}

// A list with one settings record. A scenario's own tenant_settings replaces it whole, so
// capabilities it leaves out are not filled in from here.
json demo_settings() {
  return json::array({{{"capabilities", {"payment_method", "quantity_on_any_item", "returns"}}}});
}

// The demo's own shop, as a newcomer tries it: discounts on, a cashier giving up to 10 % and the manager more.
json demo_shop_settings() {
  return json::array({{{"capabilities", {"payment_method", "quantity_on_any_item", "returns", "discounts"}},
                       {"sale_settings", {{"max_staff_discount_percent", 10}}}}});
}

// Paid by customers a few minutes before each listing, for a loaf of bread, the sugar and the tea.
json demo_shop_payments() {
  return json::array({demo_payment("demo-mpesa-1", "SJD4K7Q2LA", 6500, "GRACE WANJIKU", "2547******318", 2),
                      demo_payment("demo-mpesa-2", "SJD4K8R3MB", 18000, "BRIAN MWANGI", "2547******562", 5),
                      demo_payment("demo-mpesa-3", "SJD4K9S4NC", 15000, "MERCY NJERI", "2547******907", 9)});
}

// An entity served from records held as given.
EntitySource held(std::string name, json records) {
  // The records sit behind a shared pointer because std::function copies its target: copies of the
  // Scenario then share one list instead of duplicating it.
  auto shared = std::make_shared<const json>(std::move(records));
  const std::size_t count = shared->size();
  return {std::move(name), count, [shared](std::size_t i) { return (*shared)[i]; }};
}

// Keeps entity names unique. A source with a known name takes over the old one's place, so the
// download order stays as it was; a new name goes to the end.
void put_entity(std::vector<EntitySource>& entities, EntitySource source) {
  const auto same = std::ranges::find(entities, source.name, &EntitySource::name);
  if (same != entities.end())
    *same = std::move(source);
  else
    entities.push_back(std::move(source));
}

// Throws ScenarioError for members the reader does not know, so that a misspelt option fails loudly.
void only_known(const json& object, std::initializer_list<std::string_view> known, std::string_view where) {
  // Checked first because items() on an array would offer its indexes as keys and give a
  // misleading message.
  if (!object.is_object()) throw ScenarioError{std::string(where) + " must be an object"};
  for (const auto& [key, _] : object.items())
    if (std::ranges::find(known, key) == known.end())
      throw ScenarioError{"unknown member \"" + key + "\" in " + std::string(where)};
}

// Members left out keep the defaults of EnrolmentScript. One of the wrong type makes the JSON
// library throw, which read_scenario reports as an error text.
EnrolmentScript read_enrolment(const json& given) {
  only_known(given, {"user_code", "device_code", "expires_in", "interval", "pending", "outcome", "polls",
                     "device_name", "receipt_prefix"},
             "enrolment");
  EnrolmentScript out;
  out.user_code = given.value("user_code", out.user_code);
  out.device_code = given.value("device_code", out.device_code);
  out.expires_in = given.value("expires_in", out.expires_in);
  out.interval = given.value("interval", out.interval);
  out.device_name = given.value("device_name", out.device_name);
  out.receipt_prefix = given.value("receipt_prefix", out.receipt_prefix);
  // A "polls" list wins over "pending" and "outcome", which are then not looked at.
  if (given.contains("polls")) {
    out.polls = given.at("polls").get<std::vector<std::string>>();
  } else {
    // The short form: pending 2 with no outcome gives authorization_pending,
    // authorization_pending, approved. With neither member the list is just "approved".
    out.polls.assign(given.value("pending", std::size_t{0}), "authorization_pending");
    out.polls.push_back(given.value("outcome", std::string("approved")));
  }
  // The last answer repeats for later polls, so there has to be at least one.
  if (out.polls.empty()) throw ScenarioError{"enrolment.polls must not be empty"};
  for (const auto& answer : out.polls)
    if (!kPollAnswers.contains(answer)) throw ScenarioError{"unknown enrolment answer \"" + answer + "\""};
  return out;
}

std::vector<DemoStaff> read_staff(const json& given) {
  std::vector<DemoStaff> out;
  for (const auto& s : given) {
    DemoStaff member;
    member.uuid = s.at("uuid").get<std::string>();
    member.name = s.at("name").get<std::string>();
    member.role = s.value("role", std::string("cashier"));
    member.pin = s.value("pin", std::string());
    member.permissions = s.value("permissions", json::array());
    member.till_pin = s.value("till_pin", true);
    // Members without a field of their own are kept rather than refused. staff_record starts from
    // them, so "is_active": false given here survives into the record.
    for (const auto& [key, value] : s.items())
      if (key != "uuid" && key != "name" && key != "role" && key != "pin" && key != "permissions" &&
          key != "till_pin")
        member.extra[key] = value;
    out.push_back(std::move(member));
  }
  return out;
}

// HMAC-SHA256 of the PIN under the branch key, in lower-case hex, as the till looks PINs up.
std::string pin_lookup(std::string_view pin) {
  // EVP_MAX_MD_SIZE holds the largest digest OpenSSL makes; HMAC sets length to the bytes really
  // written, 32 for SHA-256, which gives 64 hex digits.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), kQuickPinKey.data(), static_cast<int>(kQuickPinKey.size()),
       reinterpret_cast<const unsigned char*>(pin.data()), pin.size(), mac, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, and a leading zero is kept: the byte 0x0F becomes "0f".
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 0x0F];
  }
  return out;
}

// Expects out.staff to hold the default staff already, and replaces it when the branch names its
// own. Entities are added in download order: staff, the branch record if quick sign-in is on, the
// catalogue, the settings, then those given by name.
void read_branch(const json& given, Scenario& out) {
  only_known(given, {"staff", "items", "shop", "entities", "page_sizes", "missing", "fail_once", "quick_sign_in"},
             "branch");
  if (given.contains("staff")) out.staff = read_staff(given.at("staff"));
  out.quick_sign_in = given.value("quick_sign_in", false);
  json staff_records = json::array();
  // The records are made here once, PIN hashes included, so a later change to out.staff does not
  // show in the download.
  for (const auto& s : out.staff) staff_records.push_back(staff_record(s, out.quick_sign_in));
  out.entities = {held("staff", std::move(staff_records))};
  // Without quick sign-in there is no branch entity unless the scenario gives one under
  // "entities"; one given there replaces this record whole, lookup key included.
  if (out.quick_sign_in)
    out.entities.push_back(held("branch", json::array({{{"uuid", "demo-branch"},
                                                         {"name", "Demo branch"},
                                                         {"is_active", true},
                                                         {"pos_quick_sign_in", true},
                                                         {"pin_lookup_key", kQuickPinKeyBase64}}})));
  if (given.contains("shop")) {
    if (given.contains("items")) throw ScenarioError{"branch takes \"items\" or \"shop\", not both"};
    add_generated_shop(given.at("shop"), out);
  } else {
    out.entities.push_back(held("catalogue_item", given.value("items", demo_items())));
  }
  // Placed before the given entities are read, so that a scenario's own tenant_settings can take
  // its place.
  put_entity(out.entities, held("tenant_settings", demo_settings()));
  if (given.contains("entities")) {
    const json& extra = given.at("entities");
    if (!extra.is_object()) throw ScenarioError{"branch.entities must map entity names to record lists"};
    // The JSON library iterates an object in key order, not as written. New entities are therefore
    // appended alphabetically, for instance branch, then dining_table, then floor_plan.
    for (const auto& [name, records] : extra.items()) {
      if (!records.is_array()) throw ScenarioError{"branch.entities." + name + " must be a list"};
      put_entity(out.entities, held(name, records));
    }
  }
  if (given.contains("page_sizes"))
    for (const auto& [name, size] : given.at("page_sizes").items()) {
      const auto n = size.get<std::size_t>();
      // A page of no records would never get through an entity.
      if (n == 0) throw ScenarioError{"branch.page_sizes." + name + " must be at least 1"};
      out.page_sizes[name] = n;
    }
  if (given.contains("missing"))
    for (const auto& name : given.at("missing")) out.missing.insert(name.get<std::string>());
  // An entry needs just its entity: page 1 and status 503 are assumed, and the final false marks
  // the failure as not yet played.
  if (given.contains("fail_once"))
    for (const auto& f : given.at("fail_once"))
      out.page_failures.push_back({f.at("entity").get<std::string>(), f.value("page", std::size_t{1}),
                                   f.value("status", 503), false});
}

std::vector<Refusal> read_refusals(const json& given) {
  std::vector<Refusal> out;
  for (const auto& r : given) {
    only_known(r, {"type", "error_code", "message", "errors", "times"}, "refuse[]");
    Refusal refusal;
    // The type and times stay unset unless given, because unset has its own meaning: every
    // mutation type, and without end.
    if (r.contains("type")) refusal.type = r.at("type").get<std::string>();
    refusal.error_code = r.value("error_code", refusal.error_code);
    refusal.message = r.value("message", refusal.message);
    if (r.contains("errors")) refusal.errors = r.at("errors");
    if (r.contains("times")) refusal.times = r.at("times").get<std::int64_t>();
    out.push_back(std::move(refusal));
  }
  return out;
}

void read_mpesa(const json& given, Scenario& out) {
  only_known(given, {"payments", "taken"}, "mpesa");
  // Set by the section's mere presence, so "mpesa": {} serves an empty list of payments rather
  // than none at all.
  out.serves_mpesa = true;
  for (const auto& p : given.value("payments", json::array())) {
    MpesaPayment payment;
    payment.record = p;
    // The age is an instruction to the demo and not part of the listed record, so it is removed
    // from the copy and read from the original below.
    payment.record.erase("minutes_ago");
    payment.minutes_ago = p.value("minutes_ago", std::int64_t{1});
    if (!payment.record.contains("uuid") || !payment.record.contains("trans_id") ||
        !payment.record.contains("amount_cents"))
      throw ScenarioError{"an M-Pesa payment needs uuid, trans_id and amount_cents"};
    if (!payment.record.contains("status")) payment.record["status"] = "unclaimed";
    out.payments.push_back(std::move(payment));
  }
  // Runs after all payments are read, so each uuid can be found whatever its position. The
  // required members were checked above, so at("uuid") cannot throw here.
  for (const auto& uuid : given.value("taken", json::array())) {
    const auto found = std::ranges::find_if(
        out.payments, [&](const MpesaPayment& p) { return p.record.at("uuid") == uuid; });
    if (found == out.payments.end()) throw ScenarioError{"mpesa.taken names no listed payment"};
    found->taken = true;
  }
}

std::string from_base64(const std::string& text) {
  // Four characters decode to three bytes, and EVP_DecodeBlock writes full groups, padding
  // included, so the buffer needs room for them all.
  std::string out(text.size() / 4 * 3, '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (text.size() % 4 != 0 || size < 0) throw ScenarioError{"answers[].body_base64 is not base64"};
  // EVP_DecodeBlock counts the padding as bytes.
  std::size_t length = static_cast<std::size_t>(size);
  // One byte goes for each trailing "=". For "aGk=" the decoder reports 3 bytes and one is
  // dropped, leaving "hi". The test on length keeps the unsigned count from wrapping below zero.
  for (auto end = text.rbegin(); end != text.rend() && *end == '=' && length > 0; ++end) --length;
  out.resize(length);
  return out;
}

std::vector<ScriptedAnswer> read_answers(const json& given) {
  std::vector<ScriptedAnswer> out;
  for (const auto& a : given) {
    only_known(a, {"method", "path", "status", "body", "times", "content_type", "body_base64", "headers"}, "answers[]");
    ScriptedAnswer scripted;
    scripted.method = a.value("method", std::string("GET"));
    scripted.path = a.at("path").get<std::string>();
    if (!scripted.path.starts_with("/api/")) throw ScenarioError{"answers[].path must start with /api/"};
    scripted.status = a.value("status", 200);
    if (a.contains("body")) scripted.body = a.at("body");
    if (a.contains("times")) scripted.times = a.at("times").get<std::int64_t>();
    // A content type is read just here, beside the bytes. It is set even when the scenario names
    // none, because its presence is what says that raw_body replaces body.
    if (a.contains("body_base64")) {
      scripted.content_type = a.value("content_type", std::string("application/octet-stream"));
      scripted.raw_body = from_base64(a.at("body_base64").get<std::string>());
    }
    if (a.contains("headers")) {
      const json& headers = a.at("headers");
      if (!headers.is_object()) throw ScenarioError{"answers[].headers must map names to texts"};
      // Values must be texts: "5" is accepted and the number 5 is refused.
      for (const auto& [name, value] : headers.items()) {
        if (!value.is_string()) throw ScenarioError{"answers[].headers must map names to texts"};
        scripted.headers.emplace_back(name, value.get<std::string>());
      }
    }
    out.push_back(std::move(scripted));
  }
  return out;
}

// Two tills by default: the demo's own device, then "Till 2".
SharedBills read_shared_bills(const json& given, const EnrolmentScript& enrolment) {
  only_known(given, {"devices"}, "shared_bills");
  SharedBills out;
  // The first default till takes its name and receipt prefix from the enrolment, so that it
  // matches the device enrolled. Devices given in the scenario do not use the enrolment.
  if (!given.contains("devices")) {
    out.devices = {{"7a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d", enrolment.device_name, "D1", enrolment.receipt_prefix,
                    "demo-token"},
                   {"3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f", "Till 2", "D2", "DEMO2-", "demo-token-2"}};
    return out;
  }
  std::set<std::string, std::less<>> tokens;
  for (const auto& d : given.at("devices")) {
    only_known(d, {"uuid", "name", "code", "receipt_prefix", "token"}, "shared_bills.devices[]");
    // The default code follows the position: with two devices already read, the third becomes
    // "D3".
    BranchDevice device{d.at("uuid").get<std::string>(), d.at("name").get<std::string>(),
                        d.value("code", "D" + std::to_string(out.devices.size() + 1)),
                        d.at("receipt_prefix").get<std::string>(), d.at("token").get<std::string>()};
    // The back office knows a till by its token, so two tills with one token could not be told
    // apart.
    if (!tokens.insert(device.token).second) throw ScenarioError{"shared_bills.devices[] share a token"};
    out.devices.push_back(std::move(device));
  }
  if (out.devices.empty()) throw ScenarioError{"shared_bills.devices must not be empty"};
  return out;
}

}  // namespace

// The result is input for read_mpesa, which takes minutes_ago out again and adds the status
// "unclaimed", as none is set here.
json demo_payment(const char* uuid, const char* code, std::int64_t cents, const char* payer, const char* phone,
                  int minutes_ago) {
  return {{"uuid", uuid},
          {"trans_id", code},
          {"amount_cents", cents},
          {"payer_name", payer},
          {"msisdn_masked", phone},
          {"location_uuid", "demo-branch"},
          {"minutes_ago", minutes_ago}};
}

std::string pin_hash(std::string_view pin) {
  constexpr std::uint32_t kTime = 1, kMemoryKib = 8, kLanes = 1, kHashBytes = 32;
  // A fixed salt makes the same PIN give the same text on each run. The encoded form carries the
  // salt and the parameters, so a check needs nothing besides the PIN.
  constexpr std::string_view salt = "demo-back-office";
  std::string encoded(
      argon2_encodedlen(kTime, kMemoryKib, kLanes, static_cast<std::uint32_t>(salt.size()), kHashBytes, Argon2_id),
      '\0');
  if (argon2id_hash_encoded(kTime, kMemoryKib, kLanes, pin.data(), pin.size(), salt.data(), salt.size(), kHashBytes,
                            encoded.data(), encoded.size()) != ARGON2_OK)
    return {};
  // argon2_encodedlen counts the closing null, which must not stay inside the std::string. When
  // hashing fails, the function has already returned an empty text.
  encoded.resize(encoded.find('\0'));
  return encoded;
}

json staff_record(const DemoStaff& staff, bool quick_sign_in) {
  // Starts from the extra members so that the struct's own fields, written afterwards, win over an
  // extra of the same name.
  json record = staff.extra;
  if (quick_sign_in && staff.till_pin) {
    record["pin_lookup"] = pin_lookup(staff.pin);
    record["pin_length"] = staff.pin.size();
  }
  record["uuid"] = staff.uuid;
  record["name"] = staff.name;
  record["role"] = staff.role;
  record["permissions"] = staff.permissions;
  // Without a till PIN the member is present but null. Both arms are wrapped in json because the
  // conditional needs one common type.
  record["pin_hash"] = staff.till_pin ? json(pin_hash(staff.pin)) : json(nullptr);
  if (!record.contains("is_active")) record["is_active"] = true;
  return record;
}

json hub_device_record(const HubBranch& branch, const BranchDevice& device) {
  // The hub runs in the first device of the list, compared by uuid so that a copy of the device
  // also matches. The empty test comes first because front() on an empty vector is undefined.
  const bool runs_hub = !branch.devices.empty() && branch.devices.front().uuid == device.uuid;
  return {{"uuid", device.uuid},
          {"name", device.name},
          {"code", device.code},
          {"kind", "till"},
          {"branch_uuid", "demo-branch"},
          {"receipt_prefix", device.receipt_prefix},
          {"wipe_requested", false},
          {"runs_store_hub", runs_hub},
          {"branch_lan_secret", branch.lan_secret}};
}

Scenario default_scenario() {
  Scenario out;
  out.staff = demo_staff();
  // Has to happen before read_branch, which copies the permissions into the staff records.
  for (DemoStaff& member : out.staff)
    if (member.role == "manager") member.permissions.push_back(std::string(kDiscountApprovalPermission));
  read_branch({{"entities", {{"tenant_settings", demo_shop_settings()}}}}, out);
  read_mpesa({{"payments", demo_shop_payments()}}, out);
  return out;
}

std::variant<Scenario, ScenarioError> read_scenario(const json& given) {
  try {
    only_known(given, {"enrolment", "branch", "pin_check_status", "refuse", "mpesa", "answers", "shared_bills"},
               "the scenario");
    Scenario out;
    out.staff = demo_staff();
    if (given.contains("enrolment")) out.enrolment = read_enrolment(given.at("enrolment"));
    // Called even when no branch is given, since the default staff, items and settings become
    // entities in there.
    read_branch(given.value("branch", json::object()), out);
    if (given.contains("pin_check_status")) out.pin_check_status = given.at("pin_check_status").get<int>();
    if (given.contains("refuse")) out.refusals = read_refusals(given.at("refuse"));
    if (given.contains("mpesa")) read_mpesa(given.at("mpesa"), out);
    if (given.contains("answers")) out.answers = read_answers(given.at("answers"));
    if (given.contains("shared_bills")) {
      // The shared bills model answers every mutation itself.
      if (given.contains("refuse")) throw ScenarioError{"\"refuse\" is not played with \"shared_bills\""};
      // Needs out.enrolment as read above; reading this section earlier would give the first till
      // the struct's defaults instead of the scenario's names.
      out.shared_bills = read_shared_bills(given.at("shared_bills"), out.enrolment);
    }
    return out;
  } catch (const ScenarioError& e) {
    return e;
  } catch (const json::exception& e) {
    // Covers what the readers leave to the JSON library, such as a staff member without a uuid or
    // a text where a number belongs. The half-filled Scenario is local and is dropped.
    return ScenarioError{e.what()};
  }
}

}  // namespace demo
