// The kept sale in progress and the audit of a cleared cart, called by name on an enrolled till.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "records/open_sale.hpp"
#include "records/permission.hpp"
#include "records/staff_session.hpp"
#include "records/time_util.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/live_staff.hpp"

namespace open_sale_commands_test {
namespace {

using Json = nlohmann::json;

// The rejection of an argument refused before the till is reached.
std::string argument_refusal(const std::string& command, const std::string& key, const std::string& reason) {
  // Refusals of this kind are a bare JSON string, while the till's own refusals are an object with
  // a code and a message. dump() adds the outer quotes and escapes inner ones, so a reason holding
  // "3" appears as \"3\" in the answer and can be compared as whole text.
  return "error " + Json("invalid args `" + key + "` for command `" + command + "`: " + reason).dump();
}

constexpr std::int64_t kMinute = 60'000;

// googletest builds a new fixture per test, so a rig and its tables are never shared between
// tests. An answer is text: "ok " or "error " followed by JSON, which is why the tests parse from
// offset 3 or offset 6.
class OpenSaleCommands : public ::testing::Test {
 protected:
  void SetUp() override { cashier = rig.session(); }

  Json session() const { return cashier; }

  std::string save(const Json& sale) { return rig.call("save_open_sale", {{"session", session()}, {"sale", sale}}); }
  std::string open() { return rig.call("open_sale"); }

  // Replaces the whole tenant_settings row, so any other setting a test stored there beforehand is
  // lost. The tests call it on a rig that is already running and expect the next command to obey
  // it.
  void needs_approval_to_clear() {
    rig.exec(R"(INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES)"
           R"( ('tenant_settings', '{"pos": {"clear_cart_needs_approval": true}}', 1))");
  }

  // The start is an absolute time in milliseconds, and the command works out the cart's age from
  // it. The approval key is left out here; tests that need one add it to the returned object.
  Json cleared(std::int64_t started_at, std::uint64_t lines, std::int64_t total_cents) {
    return {{"session", session()}, {"cartStartedAt", started_at}, {"lineCount", lines}, {"totalCents", total_cents}};
  }

  std::string count(const std::string& table) { return rig.row("SELECT count(*) FROM " + table); }

  testing_support::CommandRig rig;
  Json cashier;
};

TEST_F(OpenSaleCommands, FreshTillKeepsNoSale) { EXPECT_EQ(open(), "ok null"); }

TEST_F(OpenSaleCommands, SavedSaleComesBackAsSavedWithTheSaversStaff) {
  // The sale is opaque to the till: an object, an array, non-ASCII text and null must all come
  // back unchanged. A saved null still differs from no sale, since it answers an object whose sale
  // is null instead of a plain "ok null".
  const Json sales[] = {
      Json{{"cart", {{"lines", Json::array({{{"line_uuid", "l-1"}, {"quantity", "1.500"}}})}}}, {"paying", true}},
      Json::array({1, "two", nullptr}),
      Json("Chai \u00e9"),
      Json(nullptr),
  };
  for (const Json& sale : sales) {
    SCOPED_TRACE(sale.dump());
    // Taken before the save, so that together with the clock read after the answer it brackets
    // saved_at without assuming how long the call takes.
    const std::int64_t before = time_util::now_ms();
    ASSERT_EQ(save(sale), "ok null");
    const std::string answer = open();
    // Checked on the raw text because parsing into Json sorts the keys and would hide a change in
    // their order.
    ASSERT_TRUE(answer.starts_with(R"(ok {"staff_uuid":"staff-1","saved_at":)")) << answer;
    const Json kept = Json::parse(answer.substr(3));
    EXPECT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept["sale"], sale);
    EXPECT_GE(kept["saved_at"].get<std::int64_t>(), before);
    EXPECT_LE(kept["saved_at"].get<std::int64_t>(), time_util::now_ms());
  }
}

// The oversized case has to run first: it needs the earlier sale still in place to show that a
// refusal leaves it alone, and the accepted case then overwrites it.
TEST_F(OpenSaleCommands, SaleOverTheSizeLimitIsRefusedAndTheEarlierOneStays) {
  ASSERT_EQ(save(Json{{"note", "earlier"}}), "ok null");
  // The kept text is the staff uuid, a 13-digit time and the sale: size the sale to land on the limit.
  const std::size_t frame = json::to_text(OpenSale{"staff-1", time_util::now_ms(), Json("")}).size();
  // The limit covers the whole kept text, not just the sale. The frame already counts the two
  // quotes of the empty string, and an x takes one byte unescaped. With a frame of 60 bytes, for
  // instance, 262084 x's give exactly 262144, and one more is refused.
  const std::size_t limit = 262144;
  const struct {
    const char* name;
    std::size_t text_bytes;
    const char* answer;
  } cases[] = {
      {"one byte over", limit + 1, "error"},
      {"exactly at the limit", limit, "ok null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = save(Json(std::string(c.text_bytes - frame, 'x')));
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer.substr(0, 200);
    if (answer.starts_with("error")) {
      const Json error = Json::parse(answer.substr(6));
      EXPECT_EQ(error["code"], "open_sale_too_large");
      EXPECT_EQ(error["message"], "the sale in progress is too large to keep");
      EXPECT_EQ(Json::parse(open().substr(3))["sale"], (Json{{"note", "earlier"}}));
    } else {
      EXPECT_EQ(Json::parse(open().substr(3))["sale"].get<std::string>().size(), c.text_bytes - frame);
    }
  }
}

// Clearing when nothing is kept is not an error, so a caller need not ask first whether a sale
// exists.
TEST_F(OpenSaleCommands, ClearingTwiceSucceeds) {
  ASSERT_EQ(save(Json{{"note", "x"}}), "ok null");
  EXPECT_EQ(rig.call("clear_open_sale"), "ok null");
  EXPECT_EQ(rig.call("clear_open_sale"), "ok null");
  EXPECT_EQ(open(), "ok null");
}

TEST_F(OpenSaleCommands, SaveNeedsALiveSession) {
  // Just the session uuid is changed. The staff details stay those of a real cashier, so the
  // refusal must come from the session not being live.
  Json stranger = session();
  stranger["session_uuid"] = "sess-unknown";
  const std::string answer = rig.call("save_open_sale", {{"session", stranger}, {"sale", {{"note", "x"}}}});
  ASSERT_TRUE(answer.starts_with("error")) << answer;
  EXPECT_EQ(Json::parse(answer.substr(6))["code"], "session_expired");
  EXPECT_EQ(open(), "ok null");
}

// The setting is switched on so that a five-minute cart would be refused if it counted as long
// open. It passes without an approval, with a null one and with one naming an unknown uuid, so
// below the threshold the approval has no bearing on the answer.
TEST_F(OpenSaleCommands, CartClearedSoonAfterItsStartIsNotRecorded) {
  needs_approval_to_clear();
  const std::int64_t now = time_util::now_ms();
  const std::optional<Json> approvals[] = {
      std::nullopt,
      Json(nullptr),
      Json{{"approval_uuid", "appr-unknown"}, {"manager_staff_uuid", "manager-1"}, {"manager_name", "Otieno"},
           {"permission", "tenant.points.void"}, {"approved_at", now}},
  };
  for (const auto& approval : approvals) {
    SCOPED_TRACE(approval ? approval->dump() : "absent");
    Json args = cleared(now - 5 * kMinute, 3, 4500);
    if (approval) args["approval"] = *approval;
    EXPECT_EQ(rig.call("record_cart_cleared", args), "ok null");
  }
  EXPECT_EQ(count("audit_log"), "0");
  EXPECT_EQ(count("outbox"), "0");
}

TEST_F(OpenSaleCommands, CartClearedAfterTenMinutesIsAuditedForTheBackOffice) {
  const std::int64_t now = time_util::now_ms();
  // The age is 11 minutes and 5 seconds, or 665000 ms, and 665000 / 60000 leaves 11 whole minutes
  // for the detail. The run has 55 seconds to spare before the count would become 12.
  ASSERT_EQ(rig.call("record_cart_cleared", cleared(now - 11 * kMinute - 5000, 3, 4500)), "ok null");
  // With no approval demanded or given, the approver stays NULL. The rig joins the columns of a
  // row with a bar and writes NULL for an empty one.
  EXPECT_EQ(rig.row("SELECT action, staff_uuid, approved_by_staff_uuid, subject_uuid FROM audit_log"),
            "cart_cleared|staff-1|NULL|NULL");
  EXPECT_EQ(Json::parse(rig.row("SELECT detail FROM audit_log")),
            (Json{{"open_minutes", 11}, {"lines", 3}, {"total_cents", 4500}}));
  // The audit row alone stays on the till; the outbox row is what carries the event onwards, under
  // the same staff member.
  EXPECT_EQ(rig.row("SELECT kind, actor_staff_uuid FROM outbox"), "device.audit|staff-1");
}

TEST_F(OpenSaleCommands, ClearingALongOpenCartMayNeedAManager) {
  needs_approval_to_clear();
  // One start time serves all three calls, so the approval is the sole difference between the
  // refused clear and the accepted one.
  const std::int64_t started = time_util::now_ms() - 20 * kMinute;
  const std::string refused = rig.call("record_cart_cleared", cleared(started, 1, 100));
  ASSERT_TRUE(refused.starts_with("error")) << refused;
  EXPECT_EQ(Json::parse(refused.substr(6))["code"], "permission_required");
  // The refusal comes before anything is written, so a blocked clear leaves no audit row behind.
  EXPECT_EQ(count("audit_log"), "0");

  // The approval has to be open on the till before it is sent. It goes through its own JSON text
  // so that the argument has the shape the command reads.
  const auth::Approval approval = testing_support::open_approval(rig.till(), "appr-1", Permission::PointsVoid);
  Json args = cleared(started, 1, 100);
  args["approval"] = Json::parse(json::to_text(approval));
  EXPECT_EQ(rig.call("record_cart_cleared", args), "ok null");
  EXPECT_EQ(rig.row("SELECT action, approved_by_staff_uuid FROM audit_log"), "cart_cleared|manager-1");
  // A successful clear uses the approval up. Sending the very same arguments again is then refused
  // as approval_invalid, not as permission_required, because an approval was given but is no
  // longer open.
  EXPECT_FALSE(testing_support::approval_is_open(rig.till(), approval));

  const std::string reused = rig.call("record_cart_cleared", args);
  ASSERT_TRUE(reused.starts_with("error")) << reused;
  EXPECT_EQ(Json::parse(reused.substr(6))["code"], "approval_invalid");
}

TEST_F(OpenSaleCommands, UnreadableArgumentsAreRefusedBeforeTheTill) {
  // Each of these would be audited if it reached the till: the cart was open for an hour.
  const std::int64_t hour_ago = time_util::now_ms() - 60 * kMinute;
  // The number checks go by JSON type as well as by value: 1.0e3 is a whole number yet is refused
  // as floating point. 9223372036854775808 is 2^63, one above the largest signed 64-bit value, and
  // needs the ULL suffix to reach the JSON as an unsigned integer.
  const struct {
    const char* key;
    Json value;  // null: the key left out
    const char* reason;
  } cases[] = {
      {"lineCount", -1, "invalid value: integer `-1`, expected u64"},
      {"lineCount", 1.5, "invalid type: floating point `1.5`, expected u64"},
      {"lineCount", "3", "invalid type: string \"3\", expected u64"},
      {"lineCount", nullptr, "command record_cart_cleared missing required key lineCount"},
      {"cartStartedAt", 9223372036854775808ULL, "invalid value: integer `9223372036854775808`, expected i64"},
      {"cartStartedAt", 1.0e3, "invalid type: floating point `1000.0`, expected i64"},
      {"totalCents", nullptr, "command record_cart_cleared missing required key totalCents"},
      {"session", "x", "invalid type: string \"x\", expected struct Session"},
      {"approval", "x", "invalid type: string \"x\", expected struct Approval"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
    Json args = cleared(hour_ago, 2, 300);
    // Null marks a missing key in this table, so an argument that is present but null cannot be
    // tried here.
    if (c.value.is_null())
      args.erase(c.key);
    else
      args[c.key] = c.value;
    EXPECT_EQ(rig.call("record_cart_cleared", args), argument_refusal("record_cart_cleared", c.key, c.reason));
  }
  EXPECT_EQ(count("audit_log"), "0");
  // A missing sale is refused although a sale of null is accepted by the same command, so the
  // check is for the key and not for its value.
  EXPECT_EQ(rig.call("save_open_sale", {{"session", session()}}),
            argument_refusal("save_open_sale", "sale", "command save_open_sale missing required key sale"));
  EXPECT_EQ(open(), "ok null");
}

}  // namespace
}  // namespace open_sale_commands_test
