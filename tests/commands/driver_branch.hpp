#pragma once
// A branch on the fake back office for the headless driver tests: its download pages, the enrolment routes
// for one till, enrolling and downloading through the driver, and a session for commands refused before use.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/fake_back_office.hpp"

namespace testing_support {

// A download page holding all of an entity's records.
inline nlohmann::json page(const std::string& entity, nlohmann::json records) {
  return {{"entity", entity}, {"records", std::move(records)}, {"has_more", false}, {"next_after", nullptr}};
}

// The till the back office hands out on enrolment.
struct BranchTill {
  std::string device_code;
  std::string access_token;
  std::string uuid;
  std::string name;
  std::string code;
  std::string receipt_prefix;

  // The device object as the back office writes it.
  std::string device_json() const {
    return R"({"uuid":")" + uuid + R"(","name":")" + name + R"(","code":")" + code +
           R"(","kind":"till","branch_uuid":"b-1","receipt_prefix":")" + receipt_prefix + R"("})";
  }
};

// Serves the enrolment and its token for `till`, approved at the first poll.
inline void serve_enrolment(FakeBackOffice& office, const BranchTill& till) {
  office.on("POST", "/api/v1/pos/enrolments",
            FakeResponse::json(200, R"({"user_code":"QXRT-7PLM","device_code":")" + till.device_code +
                                        R"(","verification_uri":"https://bo.example/activate","expires_in":600,)"
                                        R"("interval":1})"));
  office.on("POST", "/api/v1/pos/enrolments/token",
            FakeResponse::json(200, R"({"access_token":")" + till.access_token +
                                        R"(","token_type":"Bearer","expires_at":"2030-01-01T00:00:00Z","device":)" +
                                        till.device_json() + "}"));
}

// Enrols the till with the back office at `base_url` and downloads the branch, through `ok`: the caller's
// call of a command that must succeed, answering its "ok" value.
template <class Ok>
void enrol_and_bootstrap(Ok&& ok, const std::string& base_url) {
  const auto code = ok("begin_enrolment", nlohmann::json{{"apiBaseUrl", base_url}});
  ASSERT_EQ(ok("poll_enrolment", nlohmann::json{{"code", nlohmann::json::parse(code.dump())}})["status"],
            "approved");
  ASSERT_EQ(ok("bootstrap", nlohmann::json::object()), nullptr);
}

// A signed-in cashier's session, for commands refused before the till is used.
inline const nlohmann::json& cashier_session() {
  static const nlohmann::json session = {
      {"session_uuid", "s-1"}, {"staff_uuid", "st-1"},         {"staff_name", "Amina"},      {"role", "cashier"},
      {"permissions", nlohmann::json::array()}, {"started_at", 1}, {"signed_in_offline", false}};
  return session;
}

}  // namespace testing_support
