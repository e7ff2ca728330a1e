#pragma once
// What the demo back office plays: enrolment answers, the branch it hands out, PIN checks, refusals of
// outbox records and M-Pesa payments. A browser test sets the whole of it at once over the loopback
// control route POST /test/scenario; what the scenario leaves out takes the demo's defaults.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace demo {

struct DemoStaff {
  std::string uuid;
  std::string name;
  std::string role;
  std::string pin;
  nlohmann::json permissions = nlohmann::json::array();
  bool till_pin = true;  // false: the download carries no PIN hash, the till asks the back office
  nlohmann::json extra = nlohmann::json::object();  // further members of the record, as given
};

// One entity of the branch download: `count` records, the i-th made on demand, so that a large shop
// costs nothing until its pages are asked for.
struct EntitySource {
  std::string name;
  std::size_t count = 0;
  std::function<nlohmann::json(std::size_t)> record;
};

struct EnrolmentScript {
  std::string user_code = "DEMO-0001";
  std::string device_code = "demo-device-code";
  std::int64_t expires_in = 600;
  std::int64_t interval = 1;
  // The poll answers in order, the last one repeating: "authorization_pending", "slow_down",
  // "access_denied", "expired_token" or "approved".
  std::vector<std::string> polls = {"approved"};
  std::string device_name = "Demo till";
  std::string receipt_prefix = "DEMO-";
};

struct PageFailure {
  std::string entity;
  std::size_t page = 1;  // counted from 1 at the page size in force
  int status = 503;
  bool done = false;
};

struct Refusal {
  std::optional<std::string> type;  // the mutation type it applies to; none: any
  std::string error_code = "validation_failed";
  std::string message = "Refused by the demo back office";
  std::optional<nlohmann::json> errors;
  std::optional<std::int64_t> times;  // none: every time
};

struct MpesaPayment {
  nlohmann::json record;  // as listed; "trans_time" is filled at listing time from minutes_ago
  std::int64_t minutes_ago = 1;
  bool taken = false;     // reserving it answers 409
  bool reserved = false;  // by this till, until released
};

// A device of the branch whose bills are shared; the enrolments hand the devices out in order.
struct BranchDevice {
  std::string uuid;
  std::string name;  // the holder other tills name
  std::string code;
  std::string receipt_prefix;
  std::string token;  // its access token, by which the back office knows it
};

// Bills shared between the branch's tills, kept by the tests' shared bills model.
struct SharedBills {
  std::vector<BranchDevice> devices;
};

// A branch whose store hub runs in its first till: the enrolments hand the tills out in order, every device
// record carries the branch's LAN secret, and the hub's address and certificate fingerprint that the first
// till's heartbeat reports reach every till as a change of its device record.
struct HubBranch {
  std::vector<BranchDevice> devices;
  std::string lan_secret;
};

// An answer given in place of the scenario's own on one method and path.
struct ScriptedAnswer {
  std::string method;
  std::string path;  // as requested, e.g. "/api/v1/pos/device"
  int status = 200;
  nlohmann::json body;  // null: an empty body
  std::optional<std::int64_t> times;  // none: every time
  // Set: the body is these bytes with this type instead (a picture), given as base64 in the scenario.
  std::optional<std::string> content_type;
  std::string raw_body;
  std::vector<std::pair<std::string, std::string>> headers;  // sent with it, e.g. "X-Pos-Min-App-Version"
};

struct Scenario {
  EnrolmentScript enrolment;
  std::vector<DemoStaff> staff;
  std::vector<EntitySource> entities;  // in download order
  std::map<std::string, std::size_t, std::less<>> page_sizes;
  std::set<std::string, std::less<>> missing;  // listed in the summary, their pages answer 404
  std::vector<PageFailure> page_failures;
  std::optional<int> pin_check_status;  // set: every PIN check answers this status
  std::vector<Refusal> refusals;
  std::vector<MpesaPayment> payments;
  bool serves_mpesa = false;
  nlohmann::json shop_summary;  // what the generated shop holds, for the tests; null without one
  bool quick_sign_in = false;   // the branch lets staff sign in by PIN alone
  std::vector<ScriptedAnswer> answers;
  std::optional<SharedBills> shared_bills;
  std::optional<HubBranch> hub_branch;  // not played with shared_bills
};

// The scenario a JSON object describes; an error text for a shape it cannot use.
struct ScenarioError {
  std::string message;
};
std::variant<Scenario, ScenarioError> read_scenario(const nlohmann::json& text);

// The demo's own scenario: approved at once, a cashier and a manager, four items, discounts on (the manager
// approving those past the cashier's cap) and three M-Pesa payments to pick from. A scenario a test sets takes
// the plainer defaults of read_scenario: no discounts, no M-Pesa.
Scenario default_scenario();

// Held by the staff who may give any discount and approve one past a cashier's cap.
inline constexpr std::string_view kDiscountApprovalPermission = "tenant.staff.activity.view";

// An M-Pesa payment of the demo branch, made the given minutes before each listing of the payments.
nlohmann::json demo_payment(const char* uuid, const char* code, std::int64_t cents, const char* payer,
                            const char* phone, int minutes_ago);

// An argon2id hash of a PIN with light parameters: the PINs are for trying the till, not for keeping
// anything safe.
std::string pin_hash(std::string_view pin);

// A till's record in a hub branch, as the download and the device routes give it.
nlohmann::json hub_device_record(const HubBranch& branch, const BranchDevice& device);

// With quick sign-in, the record carries the PIN's lookup digest under the demo branch's key.
nlohmann::json staff_record(const DemoStaff& staff, bool quick_sign_in);

}  // namespace demo
