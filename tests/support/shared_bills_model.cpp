#include "tests/support/shared_bills_model.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace testing_support {

namespace {

using json = nlohmann::json;

constexpr std::string_view kApi = "/api/v1/pos";
// How long a granted hold lasts unless renewed.
constexpr std::int64_t kHoldMs = 120'000;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string rfc3339(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string quantity_text(std::int64_t thousandths) {
  const std::string fraction = std::to_string(thousandths % 1000 + 1000).substr(1);
  return std::to_string(thousandths / 1000) + "." + fraction;
}

std::string text_of(const json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t integer_of(const json& object, std::string_view key, std::int64_t fallback = 0) {
  if (!object.is_object()) return fallback;
  const auto found = object.find(key);
  return found != object.end() && found->is_number_integer() ? found->get<std::int64_t>() : fallback;
}

json member_or_null(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found != object.end() ? *found : json(nullptr);
}

FakeResponse unauthenticated() { return FakeResponse::json(401, R"({"error":"unauthenticated"})"); }

json applied(const std::string& uuid, json result) {
  return {{"uuid", uuid}, {"status", "applied"}, {"result", std::move(result)}};
}

json rejected(const std::string& uuid, std::string_view code, std::string_view message) {
  return {{"uuid", uuid}, {"status", "rejected"}, {"error_code", code}, {"message", message}};
}

FakeResponse payment_in_progress(const std::string& holder) {
  return FakeResponse::json(409, json{{"error_code", "tab_payment_in_progress"},
                                      {"message", "the bill is being paid on another device"},
                                      {"holder", holder}}
                                     .dump());
}

}  // namespace

SharedBillsModel::SharedBillsModel(FakeBackOffice& office)
    : SharedBillsModel([&office](std::string method, std::string path, Handler handler) {
        office.on(std::move(method), std::move(path), std::move(handler));
      }) {}

SharedBillsModel::SharedBillsModel(Router router) : route_(std::move(router)) {
  const std::string api(kApi);
  route_("POST", api + "/mutations", [this](const RecordedRequest& r) { return push(r); });
  route_("GET", api + "/changes", [this](const RecordedRequest& r) { return changes(r); });
  route_("POST", api + "/device/heartbeat", [this](const RecordedRequest& r) { return heartbeat(r); });
  route_("GET", api + "/tabs/open", [this](const RecordedRequest& r) { return open_bills(r); });
}

void SharedBillsModel::enrol(std::string token, json device) {
  std::lock_guard lock(mutex_);
  devices_.insert_or_assign(std::move(token), std::move(device));
}

json SharedBillsModel::bill(std::string_view sale_uuid) const {
  std::lock_guard lock(mutex_);
  const auto found = bills_.find(sale_uuid);
  return found == bills_.end() ? json(nullptr) : copy(found->first, found->second);
}

std::optional<std::string> SharedBillsModel::holder(std::string_view sale_uuid) const {
  std::lock_guard lock(mutex_);
  const auto found = bills_.find(sale_uuid);
  if (found == bills_.end() || !found->second.hold || found->second.hold->expires_at <= now_ms()) return std::nullopt;
  return text_of(devices_.at(found->second.hold->token), "name");
}

const json* SharedBillsModel::device_of(const RecordedRequest& request) const {
  const std::string auth = request.header("Authorization").value_or("");
  if (!auth.starts_with("Bearer ")) return nullptr;
  const auto found = devices_.find(std::string_view(auth).substr(7));
  return found == devices_.end() ? nullptr : &found->second;
}

FakeResponse SharedBillsModel::push(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  if (!device_of(request)) return unauthenticated();
  const json body = json::parse(request.body);
  json results = json::array();
  for (const auto& mutation : body.at("mutations")) results.push_back(apply(mutation));
  return FakeResponse::json(200, json{{"results", results}}.dump());
}

json SharedBillsModel::apply(const json& mutation) {
  const std::string uuid = mutation.at("uuid").get<std::string>();
  const std::string type = mutation.at("type").get<std::string>();
  const json& payload = mutation.at("payload");
  if (applied_.contains(uuid)) {
    json answer = applied(uuid, {{"ok", true}});
    answer["duplicate"] = true;
    return answer;
  }
  if (!type.starts_with("tab.")) {
    applied_.insert(uuid);
    return applied(uuid, {{"ok", true}});
  }
  if (type == "tab.opened") {
    json opened = payload;
    opened["opened_by_user_uuid"] = mutation.at("actor_user_uuid");
    open_bill(opened);
    applied_.insert(uuid);
    return applied(uuid, {{"sale_uuid", text_of(payload, "uuid")}, {"tab_version", 1}});
  }
  json answer = apply_to_bill(uuid, type, payload);
  if (answer.at("status") == "applied") applied_.insert(uuid);
  return answer;
}

void SharedBillsModel::open_bill(const json& payload) {
  const std::string sale_uuid = text_of(payload, "uuid");
  if (bills_.contains(sale_uuid)) return;
  Bill bill;
  bill.header = payload;
  bill.header.erase("uuid");
  changed(bill);
  bills_.emplace(sale_uuid, std::move(bill));
  route_bill(sale_uuid);
}

json SharedBillsModel::apply_to_bill(const std::string& uuid, const std::string& type, const json& payload) {
  const std::string sale_uuid = text_of(payload, "sale_uuid");
  const auto found = bills_.find(sale_uuid);
  if (found == bills_.end()) return rejected(uuid, "not_found", "no such bill");
  Bill& bill = found->second;
  if (bill.status != "in_progress") {
    if (type == "tab.lines_added") return rejected(uuid, "tab_closed", "the bill was closed on another device");
    return rejected(uuid, "tab_not_open", "the bill is not open");
  }
  const bool closes = type == "tab.voided" || type == "tab.left_unpaid" || type == "tab.paid";
  // Dishes and other changes made on two devices at once are merged; a void or a walk-out must have seen the
  // bill as it is (a payment saw it through its hold).
  const bool needs_version = type == "tab.voided" || type == "tab.left_unpaid";
  if (needs_version && integer_of(payload, "tab_version_before", -1) != bill.version)
    return rejected(uuid, "tab_conflict", "the bill changed on another device");

  if (type == "tab.lines_added") {
    for (const auto& added : payload.value("lines", json::array())) {
      const std::int64_t portions = integer_of(added, "quantity", 1);
      Line dish;
      dish.record = {{"uuid", text_of(added, "uuid")},
                     {"catalogue_item_uuid", member_or_null(added, "service_uuid")},
                     {"variant_uuid", member_or_null(added, "variant_uuid")},
                     {"note", member_or_null(added, "note")},
                     {"seat", member_or_null(added, "seat")},
                     {"course", member_or_null(added, "course")},
                     {"deposit_for_line_uuid", member_or_null(added, "deposit_for_line_uuid")},
                     {"sent_at", nullptr}};
      dish.thousandths = portions * 1000;
      dish.unit_price_cents = integer_of(added, "unit_price_cents");
      dish.discount_cents = integer_of(added, "discount_cents");
      bill.lines.push_back(std::move(dish));
      for (const auto& option : added.value("modifiers", json::array())) {
        Line line;
        line.record = {{"uuid", text_of(option, "uuid")},
                       {"parent_line_uuid", text_of(added, "uuid")},
                       {"modifier_uuid", member_or_null(option, "modifier_uuid")},
                       {"name", member_or_null(option, "name")},
                       {"sent_at", nullptr}};
        line.thousandths = integer_of(option, "quantity", 1) * portions * 1000;
        line.unit_price_cents = integer_of(option, "unit_price_cents");
        bill.lines.push_back(std::move(line));
      }
    }
  } else if (type == "tab.lines_sent") {
    // The copy keeps what was sent and its tickets, as the kitchen needs them on every till.
    const json sent = payload.value("line_uuids", json::array());
    for (Line& line : bill.lines)
      if (std::ranges::find(sent, json(text_of(line.record, "uuid"))) != sent.end())
        line.record["sent_at"] = member_or_null(payload, "sent_at");
    for (const auto& ticket : payload.value("tickets", json::array())) bill.tickets.push_back(ticket);
  } else if (closes) {
    bill.status = type == "tab.paid" ? "collected" : type == "tab.voided" ? "voided" : "unpaid";
    bill.hold.reset();
  }
  // Any other change only moves the version on.
  ++bill.version;
  changed(bill);
  return applied(uuid, {{"sale_uuid", sale_uuid}, {"tab_version", bill.version}});
}

void SharedBillsModel::changed(Bill& bill) {
  bill.seq = ++seq_;
  bill.edited_at = now_ms();
}

json SharedBillsModel::copy(const std::string& sale_uuid, const Bill& bill) const {
  json out = bill.header;
  out["sale_uuid"] = sale_uuid;
  out["status"] = bill.status;
  out["tab_version"] = bill.version;
  out["edited_at"] = rfc3339(bill.edited_at);
  out["edited_via"] = "till";
  json lines = json::array();
  for (const Line& line : bill.lines) {
    json record = line.record;
    record["quantity"] = quantity_text(line.thousandths);
    record["unit_price_cents"] = line.unit_price_cents;
    record["discount_cents"] = line.discount_cents;
    record["charged_cents"] = line.unit_price_cents * line.thousandths / 1000 - line.discount_cents;
    lines.push_back(std::move(record));
  }
  out["lines"] = std::move(lines);
  out["tickets"] = bill.tickets;
  out["payment_hold"] = nullptr;
  if (bill.hold && bill.hold->expires_at > now_ms()) {
    out["payment_hold"] = {{"expires_at", rfc3339(bill.hold->expires_at)},
                           {"holder", text_of(devices_.at(bill.hold->token), "name")},
                           {"via", "till"}};
  }
  return out;
}

bool SharedBillsModel::held_by_other(const Bill& bill, const std::string& token) const {
  return bill.hold && bill.hold->token != token && bill.hold->expires_at > now_ms();
}

void SharedBillsModel::route_bill(const std::string& sale_uuid) {
  const std::string path = std::string(kApi) + "/tabs/" + sale_uuid;
  route_("GET", path, [this, sale_uuid](const RecordedRequest& r) { return read_bill(r, sale_uuid); });
  route_("POST", path + "/payment-hold",
         [this, sale_uuid](const RecordedRequest& r) { return place_hold(r, sale_uuid); });
  route_("DELETE", path + "/payment-hold",
         [this, sale_uuid](const RecordedRequest& r) { return release_hold(r, sale_uuid); });
}

FakeResponse SharedBillsModel::changes(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  if (!device_of(request)) return unauthenticated();
  std::int64_t since = 0;
  if (const auto at = request.query.find("since="); at != std::string::npos)
    since = std::stoll(request.query.substr(at + 6));
  std::map<std::int64_t, json> by_seq;
  for (const auto& [sale_uuid, bill] : bills_) {
    if (bill.seq <= since) continue;
    by_seq.emplace(bill.seq, json{{"seq", bill.seq},
                                   {"entity", "tab"},
                                   {"operation", "upsert"},
                                   {"key", sale_uuid},
                                   {"data", copy(sale_uuid, bill)}});
  }
  json page = json::array();
  std::int64_t next = since;
  for (auto& [seq, change] : by_seq) {
    page.push_back(std::move(change));
    next = seq;
  }
  return FakeResponse::json(200, json{{"changes", page}, {"next_since", next}, {"has_more", false}}.dump());
}

FakeResponse SharedBillsModel::heartbeat(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const json* device = device_of(request);
  if (!device) return unauthenticated();
  return FakeResponse::json(200, json{{"device", *device}}.dump());
}

FakeResponse SharedBillsModel::open_bills(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  if (!device_of(request)) return unauthenticated();
  json open = json::array();
  for (const auto& [sale_uuid, bill] : bills_)
    if (bill.status == "in_progress") open.push_back(copy(sale_uuid, bill));
  return FakeResponse::json(200, json{{"data", open}}.dump());
}

FakeResponse SharedBillsModel::read_bill(const RecordedRequest& request, const std::string& sale_uuid) {
  std::lock_guard lock(mutex_);
  if (!device_of(request)) return unauthenticated();
  return FakeResponse::json(200, json{{"data", copy(sale_uuid, bills_.at(sale_uuid))}}.dump());
}

FakeResponse SharedBillsModel::place_hold(const RecordedRequest& request, const std::string& sale_uuid) {
  std::lock_guard lock(mutex_);
  if (!device_of(request)) return unauthenticated();
  const std::string token = request.header("Authorization")->substr(7);
  Bill& bill = bills_.at(sale_uuid);
  if (bill.status != "in_progress")
    return FakeResponse::json(409, R"({"error_code":"tab_not_open","message":"the bill is not open"})");
  if (held_by_other(bill, token)) return payment_in_progress(text_of(devices_.at(bill.hold->token), "name"));
  bill.hold = Hold{token, now_ms() + kHoldMs};
  return FakeResponse::json(
      200, json{{"data", {{"expires_at", rfc3339(bill.hold->expires_at)}, {"bill", copy(sale_uuid, bill)}}}}.dump());
}

FakeResponse SharedBillsModel::release_hold(const RecordedRequest& request, const std::string& sale_uuid) {
  std::lock_guard lock(mutex_);
  if (!device_of(request)) return unauthenticated();
  const std::string token = request.header("Authorization")->substr(7);
  Bill& bill = bills_.at(sale_uuid);
  if (held_by_other(bill, token)) return payment_in_progress(text_of(devices_.at(bill.hold->token), "name"));
  bill.hold.reset();
  return FakeResponse::json(200, "{}");
}

}  // namespace testing_support
