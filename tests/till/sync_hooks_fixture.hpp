#pragma once
// The till's sync hooks under the real sync engine: an enrolled till with an opened device, the fake back
// office answering each pushed mutation as the test says, and the till events the push leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/device_state.hpp"
#include "db/outbox.hpp"
#include "db/sales.hpp"
#include "db/tabs.hpp"
#include "records/ids.hpp"
#include "sync/outbox_push.hpp"
#include "sync/sync_engine.hpp"
#include "till/sync_hooks.hpp"
#include "tests/support/back_office_client.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/later_ops_double.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/sales_fixture.hpp"
#include "tests/support/sync_engine_rig.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mutation.hpp"
#include "tests/support/till_device.hpp"

namespace testing_support {

class SyncHooksTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t NOW = 1'700'000'000'000;

  void SetUp() override {
    std::filesystem::create_directories(dir / "device");
    device = open_test_device(dir / "device");
    ASSERT_TRUE(device);
    till = till_with(later_ops);
    write([](db::Connection& conn) -> std::expected<void, db::DbError> {
      DeviceState state = till_device();
      state.enrolled_at = NOW - 1000;
      state.bootstrap_completed_at = NOW - 1000;
      state.bootstrap_snapshot_seq = 1;
      if (auto r = repo::device_state::insert(conn, state); !r) return r;
      return repo::device_state::raise_device_sequence(conn, 1);
    });
    sql("INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, was_blind) "
        "VALUES ('" + std::string(SHIFT_UUID) + "', 1, 'staff-1', 1000, 5000, 'drawer', 0);"
        "INSERT INTO dining_tables (uuid, floor_plan_uuid, name, seats, shape, x, y, width, height, is_active, "
        "updated_seq) VALUES ('table-4', 'plan-1', 'Patio 4', 4, 'round', 0, 0, 1, 1, 1, 1)");
    office.on("POST", "/api/v1/pos/mutations", [this](const RecordedRequest& request) {
      nlohmann::json results = nlohmann::json::array();
      for (const auto& uuid : pushed_uuids(request)) {
        const auto found = verdicts.find(uuid);
        nlohmann::json v = found == verdicts.end() ? nlohmann::json{{"status", "applied"}} : found->second;
        v["uuid"] = uuid;
        results.push_back(std::move(v));
      }
      return FakeResponse::json(200, nlohmann::json{{"results", results}}.dump());
    });
  }

  // A till on the test's device, with the given later layers (none: a core without them).
  std::shared_ptr<till::Till> till_with(std::shared_ptr<till::LaterOps> ops) {
    auto made = std::make_shared<till::Till>(test_till(dir / "data")->config, std::move(ops));
    EXPECT_TRUE(made->install_device(device).has_value());
    made->events.subscribe([this](events::TillEvent e) { emitted.push_back(e.serialize()); });
    return made;
  }

  // One push through the engine with the till's hooks; the collected events are emitted afterwards,
  // whatever the push answered.
  std::expected<engine::PushSummary, engine::SyncError> push(const std::shared_ptr<till::Till>& on = nullptr) {
    till::Till& t = on ? *on : *till;
    till::CoreSyncHooks hooks(t, device);
    engine::SyncEngine engine{"1.4.2", "Linux 6.1", 50, device->database(), client, [] { return NOW; }, hooks, {}};
    auto pushed = engine::push_outbox(engine);
    till::emit_collected(t, hooks);
    return pushed;
  }

  // A pending mutation; answers its uuid. `answer` is the back office's verdict (default: applied).
  std::string queue(std::string kind, std::string entity, nlohmann::json payload = nlohmann::json::object(),
                    std::optional<nlohmann::json> answer = std::nullopt,
                    std::optional<std::string> depends_on = std::nullopt) {
    const auto m = testing_support::test_mutation(std::move(kind), std::move(entity), std::move(payload),
                                                  std::move(depends_on), NOW);
    write([&](db::Connection& conn) -> std::expected<void, db::DbError> {
      auto r = repo::outbox::enqueue(conn, m, true);
      if (!r) return std::unexpected(r.error());
      return {};
    });
    if (answer) verdicts[m.mutation_uuid] = *answer;
    return m.mutation_uuid;
  }

  static nlohmann::json applied(nlohmann::json result, std::vector<std::string> warnings = {}) {
    nlohmann::json v{{"status", "applied"}, {"warnings", warnings}};
    if (!result.is_null()) v["result"] = std::move(result);
    return v;
  }
  static nlohmann::json refused(std::string code) {
    return {{"status", "rejected"}, {"error_code", std::move(code)}, {"message", "refused"}};
  }

  // A stored sale (customer-1) whose lines are given by uuid: each a tracked line of one piece of item-<uuid>.
  void add_sale(const std::string& uuid, const std::vector<std::string>& lines) {
    SaleRecord sale = sample_sale(uuid, "R-" + uuid);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SaleLineRow line = sample_line(uuid, lines[i], static_cast<std::int64_t>(i));
      line.item_uuid = "item-" + lines[i];
      line.variant_uuid = std::nullopt;
      line.added_by_reward = false;
      line.deposit_for_line_uuid = std::nullopt;
      sale.lines.push_back(std::move(line));
    }
    write([&](db::Connection& conn) { return repo::sales::insert_sale(conn, sale); });
  }

  // An open bill; dine-in at "Patio 4" unless said otherwise.
  void add_bill(const std::string& sale_uuid, std::string order_type = "dine_in",
                std::optional<std::string> table = "table-4", std::optional<std::string> name = std::nullopt) {
    repo::restaurant::Tab t;
    t.sale_uuid = sale_uuid;
    t.receipt_number = "B-" + sale_uuid;
    t.receipt_counter = 1;
    t.order_type = std::move(order_type);
    t.dining_table_uuid = std::move(table);
    t.tab_name = std::move(name);
    t.waiter_staff_uuid = "staff-waiter";
    t.opened_by_staff_uuid = "staff-waiter";
    t.opened_at = NOW;
    t.tab_version = 1;
    t.status = "open";
    write([&](db::Connection& conn) { return repo::restaurant::insert_tab(conn, t); });
  }

  // The local stock delta of an item's own row (or a variant's); "none" without a row.
  std::string delta(std::string_view item, std::string_view variant = "") {
    return row("SELECT local_delta FROM stock_levels WHERE item_uuid = '" + std::string(item) +
               "' AND variant_uuid = '" + std::string(variant) + "'");
  }

  template <class F>
  void write(F&& operation) {
    auto writer = device->database().lock_writer();
    ASSERT_TRUE(writer.has_value());
    auto r = operation(writer->connection());
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  void sql(std::string_view text) {
    write([&](db::Connection& conn) { return conn.execute_batch(text); });
  }

  // The first row of a query, columns joined by "|", NULL as "NULL"; "none" without a row.
  std::string row(std::string_view query) {
    auto writer = device->database().lock_writer();
    EXPECT_TRUE(writer.has_value());
    auto stmt = writer->connection().prepare(query);
    EXPECT_TRUE(stmt.has_value()) << query;
    if (!stmt) return "error";
    auto has = stmt->step();
    EXPECT_TRUE(has.has_value()) << query;
    if (!has || !*has) return "none";
    std::string out;
    for (int i = 0; i < stmt->column_count(); ++i) {
      if (i > 0) out += '|';
      out += stmt->is_null(i) ? "NULL" : stmt->text(i);
    }
    return out;
  }

  // Every row of a one-column query, joined by ",".
  std::string column(std::string_view query) {
    return row("SELECT coalesce(group_concat(v, ','), '') FROM (" + std::string(query) + ")");
  }

  std::string outbox(std::string_view mutation_uuid, std::string_view columns) {
    return row("SELECT " + std::string(columns) + " FROM outbox WHERE mutation_uuid = '" + std::string(mutation_uuid) +
               "'");
  }

  TempDir dir;
  std::shared_ptr<till::OpenTill> device;
  std::shared_ptr<LaterOpsDouble> later_ops = std::make_shared<LaterOpsDouble>();
  std::shared_ptr<till::Till> till;
  FakeBackOffice office;
  api::ApiClient client = fake_office_client(office);
  std::map<std::string, nlohmann::json> verdicts;
  std::vector<nlohmann::json> emitted;
};

}  // namespace testing_support
