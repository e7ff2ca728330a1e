#pragma once
// A back office that shares restaurant bills between tills, on the fake's handlers: bills with a version,
// lines, a status and a payment hold; pushed "tab." mutations applied when they name the bill's version
// (stale closes refused "tab_conflict", dishes for a closed bill refused "tab_closed", sent dishes marked with
// their tickets, other changes merged),
// changed bills served as "tab" change records and on GET "/pos/tabs/{uuid}", and holds granted, renewed,
// released or refused "tab_payment_in_progress" with the holder. Each enrolled device is known by its token.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_back_office.hpp"

namespace testing_support {

class SharedBillsModel {
 public:
  // Hands a route's handler to whoever serves the office's routes.
  using Router = std::function<void(std::string method, std::string path, Handler handler)>;

  // Scripts the office's mutation, change, heartbeat and open-bill routes at once.
  explicit SharedBillsModel(FakeBackOffice& office);
  // The same routes handed to `router` instead, each bill's as the bill appears.
  explicit SharedBillsModel(Router router);
  SharedBillsModel(const SharedBillsModel&) = delete;
  SharedBillsModel& operator=(const SharedBillsModel&) = delete;

  // A device answering to `token`; `device` is its record as the heartbeat returns it, its "name" the
  // holder named when it holds a bill.
  void enrol(std::string token, nlohmann::json device);

  // The bill's copy as the back office serves it; null when it has none.
  nlohmann::json bill(std::string_view sale_uuid) const;
  // The name of the device holding the bill for payment; none when nobody does.
  std::optional<std::string> holder(std::string_view sale_uuid) const;

 private:
  struct Line {
    nlohmann::json record;  // without quantity and charged_cents
    std::int64_t thousandths = 0;
    std::int64_t unit_price_cents = 0;
    std::int64_t discount_cents = 0;
  };
  struct Hold {
    std::string token;
    std::int64_t expires_at = 0;  // ms since 1970
  };
  struct Bill {
    nlohmann::json header;            // what "tab.opened" gave, as the copy names it
    std::string status = "in_progress";  // "collected", "voided" or "unpaid" once closed
    std::int64_t version = 1;
    std::vector<Line> lines;
    nlohmann::json tickets = nlohmann::json::array();  // as "tab.lines_sent" gave them
    std::optional<Hold> hold;
    std::int64_t seq = 0;  // the change log position of its last change
    std::int64_t edited_at = 0;
  };

  // Each returns the whole answer; the lock is taken inside.
  FakeResponse push(const RecordedRequest& request);
  FakeResponse changes(const RecordedRequest& request);
  FakeResponse heartbeat(const RecordedRequest& request);
  FakeResponse open_bills(const RecordedRequest& request);
  FakeResponse read_bill(const RecordedRequest& request, const std::string& sale_uuid);
  FakeResponse place_hold(const RecordedRequest& request, const std::string& sale_uuid);
  FakeResponse release_hold(const RecordedRequest& request, const std::string& sale_uuid);

  // Under the lock.
  const nlohmann::json* device_of(const RecordedRequest& request) const;
  nlohmann::json apply(const nlohmann::json& mutation);
  nlohmann::json apply_to_bill(const std::string& uuid, const std::string& type, const nlohmann::json& payload);
  void open_bill(const nlohmann::json& payload);
  void changed(Bill& bill);
  nlohmann::json copy(const std::string& sale_uuid, const Bill& bill) const;
  bool held_by_other(const Bill& bill, const std::string& token) const;
  void route_bill(const std::string& sale_uuid);

  Router route_;
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, nlohmann::json, std::less<>> devices_;  // by token
  std::map<std::string, Bill, std::less<>> bills_;              // by sale uuid
  std::set<std::string, std::less<>> applied_;                  // mutation uuids already applied
  std::int64_t seq_ = 0;
};

}  // namespace testing_support
