/*
 * Answers a till's HTTP calls from a scripted Scenario. A request handed over by route() is tried
 * first against the scenario's scripted answers, then against the shared bills model, then against
 * the route's own handler, which reads the scenario at that moment. play() swaps the scenario,
 * adds the paths it needs, sets up shared bills and then clears the request log. The handlers
 * share state under mutex_, which is not recursive: route(), play(), model_route() and
 * scripted_answer() lock it themselves and must be called without it, while handed_devices(),
 * device_of(), device_record() and branch_device_record() expect it to be held.
 */
#include "tests/demo/demo_office.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <utility>

namespace demo {
namespace {

using nlohmann::json;
using testing_support::FakeResponse;

constexpr std::string_view kApi = "/api/v1";
// Goes into the "reserved_until" text of reserve() and nothing else: no timer here ends a
// reservation, which lasts until a DELETE or the next scenario.
constexpr std::int64_t kReservationMinutes = 10;

FakeResponse answer(int status, const json& body) { return FakeResponse::json(status, body.dump()); }

// nlohmann turns a braced list into an object when each element is a pair that starts with a
// string, so {{"error", code}} becomes {"error": code} and not an array.
FakeResponse error_answer(int status, std::string_view code) { return answer(status, {{"error", code}}); }

// RFC 3339 in UTC, whole seconds.
std::string utc_text(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
  // gmtime_r fills the caller's own struct, where gmtime would share one buffer between the
  // threads that run handlers.
  gmtime_r(&seconds, &parts);
  // The text takes 20 characters for a four-digit year, plus the terminator, so 32 leaves room.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The value of one member of a query ("limit=500&after=12"); none when absent.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  // Takes one "name=value" pair per turn and returns at the first match, so with a repeated name
  // the first one counts. The value is returned still percent-encoded; callers that expect free
  // text pass it through percent_decoded().
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    const auto equals = pair.find('=');
    // Without an '=' the whole pair is the name, because substr(0, npos) takes everything. "after"
    // on its own therefore gives an empty string and not nullopt, and number_or() treats the two
    // alike.
    if (pair.substr(0, equals) == name)
      return std::string(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Falls back for absent or empty text and for anything that is not wholly a number that fits: "12"
// gives 12, while "12x", "-1" and a number too large for size_t give the fallback.
std::size_t number_or(const std::optional<std::string>& text, std::size_t otherwise) {
  if (!text || text->empty()) return otherwise;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // Both checks are needed: from_chars reports success on "12x" and merely stops at the 'x', and
  // an overflow shows in ec.
  return ec == std::errc() && end == text->data() + text->size() ? value : otherwise;
}

// Decodes query text, form style: "%2Fapi" becomes "/api" and "a+b" becomes "a b". An escape that
// is cut short or is not hexadecimal, such as "%2" at the end or "%zz", is kept as it stands.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int value = 0;
      const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      // Both digits must have been read. For "%2x" from_chars succeeds on the "2" alone, and
      // without the check on end the 'x' would be swallowed.
      if (ec == std::errc() && end == text.data() + i + 3) {
        out += static_cast<char>(value);
        // Skips the two digits; the loop's own ++i steps over the '%'.
        i += 2;
        continue;
      }
    }
    out += text[i] == '+' ? ' ' : text[i];
  }
  return out;
}

std::string api(std::string_view route) { return std::string(kApi) + std::string(route); }

// The text after "Bearer ", which is 7 characters long and matched with its case. A missing header
// and another scheme both give an empty string.
std::string bearer_token(const testing_support::RecordedRequest& request) {
  const std::string auth = request.header("Authorization").value_or("");
  return auth.starts_with("Bearer ") ? auth.substr(7) : std::string();
}

}  // namespace

// Members are built in the order of their declaration, so the mutex, the scenario and the route
// maps exist before office_ starts to serve. The fixed routes are registered first, and since the
// first registration of a path stays, a scripted answer on a fixed path leaves that route's
// handler in place.
DemoOffice::DemoOffice(std::uint16_t port) : scenario_(default_scenario()), office_(port) {
  route_fixed();
  route_scenario_paths();
}

// The lock covers just the swap, because the two calls after it take the lock themselves.
// change_seq_ runs on across scenarios, so the number of a hub change is not used twice.
void DemoOffice::play(Scenario scenario) {
  {
    std::lock_guard lock(mutex_);
    scenario_ = std::move(scenario);
    // The new scenario's enrolment script starts again at its first outcome, and its tills count
    // as having reported nothing of a hub.
    polls_ = 0;
    hub_reports_.clear();
  }
  route_scenario_paths();
  share_bills();
  // Comes last, so that requests which arrive while the scenario is being set up are dropped from
  // the log as well.
  office_.clear_requests();
}

// Runs at each play(). The model is made once and kept, while the devices of the scenario in force
// are enrolled each time. Everything needed from the scenario is copied under the lock first, as
// the later steps run without it.
void DemoOffice::share_bills() {
  std::vector<std::pair<std::string, json>> devices;  // token and record
  testing_support::SharedBillsModel* model = nullptr;
  {
    // branch_device_record() reads scenario_ and hub_reports_, so the records have to be built
    // while the lock is held.
    std::lock_guard lock(mutex_);
    if (!scenario_.shared_bills) return;
    for (const auto& d : scenario_.shared_bills->devices) devices.emplace_back(d.token, branch_device_record(d));
    // The plain pointer stays good after the lock is released: once set, bills_ is not replaced or
    // reset while the office lives.
    model = bills_.get();
  }
  if (!model) {
    // Its bill routes go through route(), so that scripted answers still come first.
    auto made = std::make_unique<testing_support::SharedBillsModel>(
        [this](std::string method, std::string path, Handler handler) {
          {
            std::lock_guard lock(mutex_);
            // The handler is stored even when the path is already routed, as with a path from
            // route_fixed(). route() then returns at once, but the wrapper registered earlier
            // finds the model's handler here by the same "METHOD path" key. The 404 handler
            // therefore serves for paths that only the model has, while no shared-bills scenario
            // is in force.
            model_routes_.insert_or_assign(method + " " + path, std::move(handler));
          }
          route(method, path, [](const Request&) { return error_answer(404, "not_found"); });
        });
    model = made.get();
    // Locked only now, after the model is made: the callback above locks mutex_ too, and holding
    // it during construction would deadlock.
    std::lock_guard lock(mutex_);
    bills_ = std::move(made);
  }
  for (const auto& [token, record] : devices) model->enrol(token, record);
}

// Returns a copy of the handler, so that the caller can run it after the lock is released. The
// handlers stay in the map when a scenario without shared bills follows; the first check is what
// turns them off.
std::optional<DemoOffice::Handler> DemoOffice::model_route(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (!scenario_.shared_bills) return std::nullopt;
  const auto found = model_routes_.find(key);
  if (found == model_routes_.end()) return std::nullopt;
  return found->second;
}

void DemoOffice::route(const std::string& method, const std::string& path, Handler handler) {
  {
    std::lock_guard lock(mutex_);
    // insert() reports false for a key already present, which makes route() harmless to repeat.
    // The handler given first stays, so a handler must look its data up when called and not
    // capture parts of a scenario.
    if (!routed_.insert(method + " " + path).second) return;
  }
  // Each handler looks its answer up in the scenario in force, so a later scenario without it answers 404.
  office_.on(method, path, [this, key = method + " " + path, handler = std::move(handler)](const Request& r) {
    // The steps lock one after the other, and no lock is held when the model's or the route's
    // handler runs, since those handlers lock for themselves.
    if (auto scripted = scripted_answer(r)) return std::move(*scripted);
    if (auto model = model_route(key)) return (*model)(r);
    return handler(r);
  });
}

// The first entry that matches and has uses left wins, and taking it uses one up. With an entry of
// times 1 followed by one of times 2 on the same path, the first request gets the first entry, the
// next two get the second, and the fourth falls through to the normal handler. An entry without
// times does not run out.
std::optional<DemoOffice::Response> DemoOffice::scripted_answer(const Request& request) {
  std::lock_guard lock(mutex_);
  for (auto& a : scenario_.answers) {
    if (a.method != request.method || a.path != request.path || (a.times && *a.times <= 0)) continue;
    if (a.times) --*a.times;
    Response scripted;
    // A content type selects the raw body, sent as written. Otherwise a JSON body is serialised,
    // and a null body leaves the response's body at its default.
    if (a.content_type) {
      scripted.headers = {{"Content-Type", *a.content_type}};
      scripted.body = a.raw_body;
    } else if (!a.body.is_null()) {
      scripted = answer(a.status, a.body);
    }
    // Set for all three cases, as answer() is not called for a raw or a null body. The scripted
    // headers are appended, so they add to a Content-Type set above and do not replace it.
    scripted.status = a.status;
    scripted.headers.insert(scripted.headers.end(), a.headers.begin(), a.headers.end());
    return scripted;
  }
  return std::nullopt;
}

// These paths hold in any scenario. Going through route() lets a scripted answer or the shared
// bills model step in front of the handlers named here.
void DemoOffice::route_fixed() {
  route("POST", api("/pos/enrolments"), [this](const Request&) { return start_enrolment(); });
  route("POST", api("/pos/enrolments/token"), [this](const Request& r) { return poll(r); });
  route("POST", api("/pos/device/token/refresh"), [this](const Request& r) { return token_refresh(r); });
  route("GET", api("/pos/device"), [this](const Request& r) { return device_answer(r); });
  route("POST", api("/pos/device/heartbeat"), [this](const Request& r) { return heartbeat(r); });
  route("GET", api("/pos/bootstrap"), [this](const Request&) { return summary(); });
  route("GET", api("/pos/changes"), [this](const Request& r) { return changes(r); });
  route("POST", api("/pos/mutations"), [this](const Request& r) { return mutations(r); });
  route("POST", api("/pos/staff/pin-check"), [this](const Request& r) { return pin_check(r); });
  route("GET", api("/pos/mpesa/payments"), [this](const Request&) { return payments(); });
  // The control routes answer no scripted answers.
  office_.on("POST", "/test/scenario", [this](const Request& r) { return set_scenario(r); });
  office_.on("GET", "/test/requests", [this](const Request& r) { return requests(r); });
  office_.on("GET", "/test/bill", [this](const Request& r) { return shared_bill(r); });
}

// Collects the names under the lock and registers them after it, because route() takes the same
// lock. Paths of earlier scenarios stay registered; their handlers find nothing in the new
// scenario and answer 404.
void DemoOffice::route_scenario_paths() {
  std::vector<std::string> entities;
  std::vector<std::string> payments;
  std::vector<std::pair<std::string, std::string>> scripted;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : scenario_.entities) entities.push_back(e.name);
    // Missing entities get a route too, so that page() answers them with its own JSON error.
    entities.insert(entities.end(), scenario_.missing.begin(), scenario_.missing.end());
    for (const auto& p : scenario_.payments) payments.push_back(p.record.at("uuid").get<std::string>());
    for (const auto& a : scenario_.answers) scripted.emplace_back(a.method, a.path);
  }
  // Entities and payments go before the scripted paths. If a script names a path that one of them
  // also has, the real handler is registered first and takes over when the script is used up.
  for (const auto& name : entities)
    route("GET", api("/pos/bootstrap/" + name), [this, name](const Request& r) { return page(name, r); });
  for (const auto& uuid : payments) {
    const std::string path = api("/pos/mpesa/payments/" + uuid + "/reserve");
    route("POST", path, [this, uuid](const Request&) { return reserve(uuid, true); });
    route("DELETE", path, [this, uuid](const Request&) { return reserve(uuid, false); });
  }
  // Scripted answers on paths of no route of their own: not found once they are used up.
  for (const auto& [method, path] : scripted)
    route(method, path, [](const Request&) { return error_answer(404, "not_found"); });
}

// Shared bills come before a hub branch when a scenario has both. The pointer leads into
// scenario_, so it must not be kept after the lock is released, as play() may replace the list.
const std::vector<BranchDevice>* DemoOffice::handed_devices() const {
  if (scenario_.shared_bills) return &scenario_.shared_bills->devices;
  if (scenario_.hub_branch) return &scenario_.hub_branch->devices;
  return nullptr;
}

json DemoOffice::branch_device_record(const BranchDevice& d) const {
  // With a hub branch the record comes from hub_device_record(); a shared-bills device gets the
  // plain one.
  json record = scenario_.hub_branch ? hub_device_record(*scenario_.hub_branch, d)
                                     : json{{"uuid", d.uuid},
                                            {"name", d.name},
                                            {"code", d.code},
                                            {"kind", "till"},
                                            {"branch_uuid", "demo-branch"},
                                            {"receipt_prefix", d.receipt_prefix},
                                            {"wipe_requested", false}};
  // What the till last reported by heartbeat overwrites the same fields of the record, so the
  // device, heartbeat, enrolment and change answers agree on the hub's fingerprint and address.
  if (const auto reported = hub_reports_.find(d.uuid); reported != hub_reports_.end())
    record.update(reported->second.fields);
  return record;
}

// Null when no devices are handed out or when the token is not one of theirs. The result points
// into scenario_ and shares the lifetime rule of handed_devices().
const BranchDevice* DemoOffice::device_of(const Request& request) const {
  const auto* devices = handed_devices();
  if (!devices) return nullptr;
  const auto found = std::ranges::find(*devices, bearer_token(request), &BranchDevice::token);
  return found != devices->end() ? &*found : nullptr;
}

// An unknown token, or no request at all, falls back to the first device, so a scenario that hands
// out devices must have at least one. Without handed devices the record is built from the
// enrolment script.
json DemoOffice::device_record(const Request* request) const {
  if (const auto* devices = handed_devices()) {
    const BranchDevice* found = request ? device_of(*request) : nullptr;
    return branch_device_record(found ? *found : devices->front());
  }
  const EnrolmentScript& e = scenario_.enrolment;
  return {{"uuid", "7a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
          {"name", e.device_name},
          {"code", "D1"},
          {"kind", "till"},
          {"branch_uuid", "demo-branch"},
          {"receipt_prefix", e.receipt_prefix}};
}

DemoOffice::Response DemoOffice::device_answer(const Request& request) const {
  std::lock_guard lock(mutex_);
  return answer(200, {{"device", device_record(&request)}});
}

DemoOffice::Response DemoOffice::start_enrolment() {
  // Held to the end, since e refers into scenario_ and enrolments_ is counted up.
  std::lock_guard lock(mutex_);
  const EnrolmentScript& e = scenario_.enrolment;
  // When devices are handed out each enrolment's code names the device it is handed: "<code>-1", "<code>-2", ...
  std::string code = e.device_code;
  // poll() reads this number back from the code, which is how an enrolment keeps its device even
  // when several are under way at once.
  if (handed_devices()) code += "-" + std::to_string(++enrolments_);
  json start = {{"user_code", e.user_code},   {"device_code", code},
                {"verification_uri", "https://127.0.0.1/activate"},
                {"expires_in", e.expires_in}, {"interval", e.interval}};
  return answer(200, start);
}

DemoOffice::Response DemoOffice::poll(const Request& request) {
  // With exceptions turned off, text that is not JSON gives a discarded value. It is not an
  // object, so the code is then left empty and the poll is still answered.
  const json sent = json::parse(request.body, nullptr, false);
  const std::string code = sent.is_object() ? sent.value("device_code", std::string()) : std::string();
  std::lock_guard lock(mutex_);
  const auto& polls = scenario_.enrolment.polls;
  // Polls walk through the scripted outcomes and stay on the last one: with two outcomes, the
  // third and later polls repeat the second. The count belongs to the scenario and is shared by
  // all enrolments.
  const std::string outcome = polls[std::min(polls_, polls.size() - 1)];
  ++polls_;
  if (outcome != "approved") return error_answer(400, outcome);
  std::string access_token = "demo-token";
  json device = device_record(nullptr);
  if (const auto* devices = handed_devices()) {
    // The last dash is the one that counts, as the scripted code may hold dashes itself:
    // "demo-code-2" gives 2. A code without a number gives 1.
    const auto dash = code.rfind('-');
    const std::size_t number = dash == std::string::npos ? 1 : number_or(code.substr(dash + 1), 1);
    // Clamps the number to 1..size before making it an index. With two devices, 0 gives the first
    // device and 5 gives the second.
    const BranchDevice& handed = (*devices)[std::min(std::max<std::size_t>(number, 1), devices->size()) - 1];
    access_token = handed.token;
    device = branch_device_record(handed);
  }
  return answer(200, {{"access_token", access_token},
                      {"token_type", "Bearer"},
                      {"expires_at", "2099-01-01T00:00:00Z"},
                      {"device", device}});
}

// The token handed back is the one the device already has, because the token is what names the
// device. Without handed devices no token is checked and the fixed one is returned.
DemoOffice::Response DemoOffice::token_refresh(const Request& request) const {
  std::string token = "demo-token";
  {
    std::lock_guard lock(mutex_);
    if (handed_devices()) {
      const BranchDevice* found = device_of(request);
      if (!found) return error_answer(401, "unauthenticated");
      token = found->token;
    }
  }
  return answer(200, {{"access_token", token}, {"token_type", "Bearer"}, {"expires_at", "2099-01-01T00:00:00Z"}});
}

// Only a hub branch keeps reports; otherwise device is null and the answer is just the device
// record. That record is built after the report is stored, so it already shows the new values.
DemoOffice::Response DemoOffice::heartbeat(const Request& request) {
  std::lock_guard lock(mutex_);
  const BranchDevice* device = scenario_.hub_branch ? device_of(request) : nullptr;
  const json sent = json::parse(request.body, nullptr, false);
  if (device && sent.is_object()) {
    // What the till says of the hub it runs; a change reaches the branch's tills as a device change.
    json fields = {{"tls_fingerprint", sent.value("tls_fingerprint", json(nullptr))},
                   {"hub_address", sent.value("hub_address", json(nullptr))}};
    const auto known = hub_reports_.find(device->uuid);
    // A till that has not reported yet counts as having reported two nulls, and a field left out
    // of the body is null as well. A first heartbeat without hub details is therefore no change.
    const json before = known != hub_reports_.end()
                            ? known->second.fields
                            : json{{"tls_fingerprint", nullptr}, {"hub_address", nullptr}};
    // A repeated report takes no new number, so steady heartbeats do not fill the change feed.
    // change_seq_ starts at 1 and is raised first, so the first change gets 2, just after the
    // snapshot_seq of 1 that summary() gives.
    if (before != fields) hub_reports_[device->uuid] = {std::move(fields), ++change_seq_};
  }
  return answer(200, {{"device", device_record(&request)}});
}

// The feed is built from the latest report of each device and is not a log. If one till reports
// two different addresses as changes 2 and 3, a caller with since=1 gets just change 3.
DemoOffice::Response DemoOffice::changes(const Request& request) const {
  std::lock_guard lock(mutex_);
  const std::int64_t since =
      static_cast<std::int64_t>(number_or(query_value(request.query, "since"), 0));
  // Devices are visited in the scenario's order; the map puts their changes in order of seq, which
  // the loop below relies on when it takes the last one as next.
  std::map<std::int64_t, json> by_seq;
  if (scenario_.hub_branch) {
    for (const auto& d : scenario_.hub_branch->devices) {
      const auto reported = hub_reports_.find(d.uuid);
      if (reported == hub_reports_.end() || reported->second.seq <= since) continue;
      by_seq.emplace(reported->second.seq, json{{"seq", reported->second.seq},
                                                {"entity", "device"},
                                                {"operation", "upsert"},
                                                {"key", d.uuid},
                                                {"data", branch_device_record(d)}});
    }
  }
  json page = json::array();
  // With no changes the caller gets its own since back, but at least 1, the number at which the
  // download ends.
  std::int64_t next = std::max<std::int64_t>(since, 1);
  for (auto& [seq, change] : by_seq) {
    page.push_back(std::move(change));
    next = seq;
  }
  return answer(200, {{"changes", page}, {"next_since", next}, {"has_more", false}});
}

// The lock covers just the reading of the pointer; the model is asked outside it. The bill is null
// until a shared-bills scenario has made the model.
DemoOffice::Response DemoOffice::shared_bill(const Request& request) const {
  const std::string sale_uuid = percent_decoded(query_value(request.query, "sale_uuid").value_or(""));
  testing_support::SharedBillsModel* model = nullptr;
  {
    std::lock_guard lock(mutex_);
    model = bills_.get();
  }
  return answer(200, {{"bill", model ? model->bill(sale_uuid) : json(nullptr)}});
}

DemoOffice::Response DemoOffice::summary() const {
  std::lock_guard lock(mutex_);
  json entities = json::array();
  for (const auto& e : scenario_.entities) entities.push_back({{"entity", e.name}, {"count", e.count}});
  // A missing entity is still listed, with count 0, so a till that follows the summary asks for it
  // and meets the 404 of page(). One that the scenario also defines keeps its real count and is
  // not listed twice.
  for (const auto& name : scenario_.missing)
    if (std::ranges::find(scenario_.entities, name, &EntitySource::name) == scenario_.entities.end())
      entities.push_back({{"entity", name}, {"count", 0}});
  // The shared bills model counts its changes from 0, so a shared branch's download ends there.
  return answer(200, {{"snapshot_seq", scenario_.shared_bills ? 0 : 1}, {"entities", entities}});
}

// Serves records from..to-1, where "after" is the number of records already received. With 1200
// records and the default limit, after=500 gives records 500 to 999 and next_after "1000";
// after=1000 gives the last 200, has_more false and next_after null.
DemoOffice::Response DemoOffice::page(const std::string& entity, const Request& request) {
  std::unique_lock lock(mutex_);
  const auto source = std::ranges::find(scenario_.entities, entity, &EntitySource::name);
  if (scenario_.missing.contains(entity) || source == scenario_.entities.end()) return error_answer(404, "not_found");
  // At least 1, since the size divides below. The scenario's cap for the entity can then make
  // pages smaller than the client asked for.
  std::size_t size = std::max<std::size_t>(number_or(query_value(request.query, "limit"), 500), 1);
  if (const auto cap = scenario_.page_sizes.find(entity); cap != scenario_.page_sizes.end())
    size = std::min(size, cap->second);
  // An "after" beyond the end is cut to the count, which gives an empty last page and not an
  // error.
  const std::size_t from = std::min(number_or(query_value(request.query, "after"), 0), source->count);
  // Pages count from 1 in steps of the size in force: from 500 with size 500 is page 2, but with
  // size 100 it is page 6. A scripted failure's page number depends on that size.
  const std::size_t number = from / size + 1;
  for (auto& failure : scenario_.page_failures)
    if (!failure.done && failure.entity == entity && failure.page == number) {
      // A scripted failure strikes once, so the client's retry of the same page succeeds.
      failure.done = true;
      return error_answer(failure.status, "server_error");
    }
  const std::size_t to = std::min(from + size, source->count);
  // Made outside the lock: a generated page of a large shop takes a moment.
  const auto make = source->record;
  const std::size_t count = source->count;
  lock.unlock();
  json records = json::array();
  for (std::size_t i = from; i < to; ++i) records.push_back(make(i));
  const bool more = to < count;
  return answer(200, {{"entity", entity},
                      {"records", std::move(records)},
                      {"has_more", more},
                      {"next_after", more ? json(std::to_string(to)) : json(nullptr)}});
}

// Gives one result per mutation, in the order sent, and stores nothing: a mutation no refusal
// matches is reported as applied, and "duplicate" stays false even when a uuid comes again.
DemoOffice::Response DemoOffice::mutations(const Request& request) {
  json results = json::array();
  const json sent = json::parse(request.body, nullptr, false);
  if (!sent.is_object() || !sent.contains("mutations") || !sent["mutations"].is_array())
    return error_answer(400, "invalid_request");
  std::lock_guard lock(mutex_);
  for (const auto& m : sent["mutations"]) {
    const std::string type = m.value("type", "");
    // The first refusal that fits wins. One without a type fits any mutation, and one without
    // times does not run out.
    const auto refusal = std::ranges::find_if(scenario_.refusals, [&](const Refusal& r) {
      return (!r.type || *r.type == type) && (!r.times || *r.times > 0);
    });
    if (refusal == scenario_.refusals.end()) {
      results.push_back({{"uuid", m.value("uuid", "")}, {"status", "applied"}, {"duplicate", false},
                         {"warnings", json::array()}});
      continue;
    }
    // Counted down inside the batch: with times 1 and two matching mutations in one request, the
    // first is rejected and the second goes on to the next refusal or is applied.
    if (refusal->times) --*refusal->times;
    json result = {{"uuid", m.value("uuid", "")}, {"status", "rejected"},       {"duplicate", false},
                   {"error_code", refusal->error_code}, {"message", refusal->message}, {"warnings", json::array()}};
    if (refusal->errors) result["errors"] = *refusal->errors;
    results.push_back(std::move(result));
  }
  return answer(200, {{"results", results}});
}

// The body is checked before the scripted failure status, so a request without a text PIN gets 422
// even while the scenario makes the check fail.
DemoOffice::Response DemoOffice::pin_check(const Request& request) const {
  const json sent = json::parse(request.body, nullptr, false);
  if (!sent.is_object() || !sent.contains("pin") || !sent["pin"].is_string())
    return answer(422, {{"error", "validation_failed"}, {"message", "The pin field is required."}});
  std::lock_guard lock(mutex_);
  if (scenario_.pin_check_status) return error_answer(*scenario_.pin_check_status, "server_error");
  const std::string uuid = sent.value("staff_uuid", "");
  const auto member = std::ranges::find(scenario_.staff, uuid, &DemoStaff::uuid);
  // An unknown member and a wrong PIN get the same answer, with status 200: the check itself
  // worked, and "valid" carries the result.
  if (member == scenario_.staff.end() || member->pin != sent["pin"].get<std::string>())
    return answer(200, {{"valid", false}, {"staff", nullptr}});
  // The record the till stores carries the hash, so that the next sign-in is checked on the till.
  DemoStaff checked = *member;
  checked.till_pin = true;
  return answer(200, {{"valid", true}, {"staff", staff_record(checked, scenario_.quick_sign_in)}});
}

// Works on copies of the records, so times given as minutes ago are reckoned afresh at each
// listing and a payment keeps its age. A trans_time in the record itself comes first.
DemoOffice::Response DemoOffice::payments() const {
  std::lock_guard lock(mutex_);
  if (!scenario_.serves_mpesa) return error_answer(404, "not_found");
  const auto now = std::chrono::system_clock::now();
  json listed = json::array();
  for (const auto& p : scenario_.payments) {
    json record = p.record;
    if (!record.contains("trans_time")) record["trans_time"] = utc_text(now - std::chrono::minutes(p.minutes_ago));
    // Just reserved shows in the listing. A taken payment is listed with its record as it stands,
    // and the till learns of it when reserve() answers 409.
    if (p.reserved) record["status"] = "reserved";
    listed.push_back(std::move(record));
  }
  return answer(200, {{"data", listed}});
}

// POST takes and DELETE releases. The route outlives its scenario, so a payment that the current
// one lacks answers 404.
DemoOffice::Response DemoOffice::reserve(const std::string& uuid, bool take) {
  std::lock_guard lock(mutex_);
  const auto payment = std::ranges::find_if(scenario_.payments,
                                            [&](const MpesaPayment& p) { return p.record.at("uuid") == uuid; });
  if (!scenario_.serves_mpesa || payment == scenario_.payments.end()) return error_answer(404, "not_found");
  if (!take) {
    // Releasing a payment that is not reserved succeeds too, so a repeated DELETE does no harm.
    // taken is left alone, so a payment marked that way still refuses the next POST.
    payment->reserved = false;
    return answer(200, json::object());
  }
  if (payment->taken || payment->reserved)
    return answer(409, {{"error_code", "already_reserved"}, {"message", "Another till holds this payment."}});
  payment->reserved = true;
  json record = payment->record;
  record["status"] = "reserved";
  const auto until = std::chrono::system_clock::now() + std::chrono::minutes(kReservationMinutes);
  return answer(200, {{"data", record}, {"reserved_until", utc_text(until)}});
}

// Takes no lock itself, as play() does. The errors return before play(), so a scenario that cannot
// be read leaves the one in force untouched.
DemoOffice::Response DemoOffice::set_scenario(const Request& request) {
  // An empty body counts as "{}", a scenario with nothing set, and goes through the same reader.
  const json given = json::parse(request.body.empty() ? std::string("{}") : request.body, nullptr, false);
  if (given.is_discarded()) return error_answer(400, "the scenario is not JSON");
  auto read = read_scenario(given);
  if (auto* error = std::get_if<ScenarioError>(&read)) return error_answer(400, error->message);
  auto& scenario = std::get<Scenario>(read);
  // Copied before the scenario is moved into play().
  json shop = scenario.shop_summary;
  play(std::move(scenario));
  return answer(200, {{"shop", shop}});
}

DemoOffice::Response DemoOffice::requests(const Request& request) const {
  // query_value() leaves escapes in place, so a path sent as "%2Fapi%2Fv1" has to be decoded
  // before it is compared.
  const auto path = query_value(request.query, "path");
  json out = json::array();
  for (const auto& r : path ? office_.requests_to(percent_decoded(*path)) : office_.requests())
    if (!r.path.starts_with("/test/"))
      out.push_back({{"method", r.method}, {"path", r.path}, {"query", r.query}, {"body", r.body}});
  return answer(200, out);
}

}  // namespace demo
