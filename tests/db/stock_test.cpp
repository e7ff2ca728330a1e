/*
 * Checks how repo::stock keeps a server quantity and a local delta side by side in one
 * stock_levels row per item and variant. The tests play both writers: server_sends upserts the
 * quantity with its sequence number, and move adds to the delta through add_local_delta. They then
 * compare the parsed level with the text as stored. Amounts are counted in thousandths in code and
 * kept as text with three decimals in the table, so 12'500 is stored as 12.500.
 */
#include "db/stock.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "db/rows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

namespace stock = repo::stock;
using pricing::Quantity;
using testing_support::open_migrated_test_db;
using testing_support::TempDir;

class StockRepo : public ::testing::Test {
 protected:
  // The back office's stock change as the change application writes it.
  void server_sends(std::string_view item, std::string_view variant, std::string_view quantity, std::int64_t seq) {
    // On conflict only quantity and server_seq are set. local_delta is left out on purpose of the
    // update, so a server change keeps the movements already counted in the row.
    ASSERT_TRUE(conn.execute("INSERT INTO stock_levels (item_uuid, variant_uuid, quantity, server_seq) "
                             "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (item_uuid, variant_uuid) "
                             "DO UPDATE SET quantity = excluded.quantity, server_seq = excluded.server_seq",
                             item, variant, quantity, seq)
                    .has_value());
  }

  // The delta is in thousandths: -2'000 takes two whole units out. A result without an error is
  // all this checks, so a movement that was dropped passes here too.
  void move(std::string_view item, const std::optional<std::string>& variant, std::int64_t delta) {
    auto r = stock::add_local_delta(conn, item, variant, delta);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // An empty return stands for a missing row as well as for a failed read, but a failed read has
  // already failed the test. The message after the check is evaluated only on failure, so error()
  // is not called on a result that holds a value.
  std::optional<stock::StockLevel> level(std::string_view item, const std::optional<std::string>& variant) {
    auto l = stock::level(conn, item, variant);
    EXPECT_TRUE(l.has_value()) << l.error().message();
    return l.value_or(std::nullopt);
  }

  // (quantity, server_seq, local_delta) as stored.
  std::optional<std::tuple<std::string, std::int64_t, std::string>> row(std::string_view item,
                                                                        std::string_view variant) {
    // Goes around stock::level and its parsing, which lets a test see the exact text, even text
    // that is no quantity.
    auto r = repo::query_one_row(
        conn, "SELECT quantity, server_seq, local_delta FROM stock_levels WHERE item_uuid = ?1 AND variant_uuid = ?2",
        [](const db::Statement& s) { return db::read_row<std::string, std::int64_t, std::string>(s); }, item,
        variant);
    EXPECT_TRUE(r.has_value());
    return r.value_or(std::nullopt);
  }

  // The directory has to come first: the connection opens a file inside it and, being destroyed in
  // reverse order, closes before the directory object goes.
  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

TEST_F(StockRepo, FirstMovementCreatesTheRowAndServerChangesKeepTheDelta) {
  // Without a row the level is absent, which is different from a level of zero.
  EXPECT_EQ(level("soap", std::nullopt), std::nullopt);

  move("soap", std::nullopt, -2'000);
  // The new row starts at quantity 0.000 and sequence 0, as no server change has arrived, and an
  // absent variant is stored as the empty text.
  EXPECT_EQ(row("soap", ""), std::make_tuple(std::string("0.000"), std::int64_t{0}, std::string("-2.000")));
  EXPECT_EQ(level("soap", std::nullopt), (stock::StockLevel{Quantity{0}, Quantity{-2'000}}));

  server_sends("soap", "", "12.500", 40);
  EXPECT_EQ(level("soap", std::nullopt), (stock::StockLevel{Quantity{12'500}, Quantity{-2'000}}));

  // -2'000 plus 500 is -1'500, written as -1.500. The quantity and sequence of the server stay as
  // they were.
  move("soap", std::nullopt, 500);
  EXPECT_EQ(row("soap", ""), std::make_tuple(std::string("12.500"), std::int64_t{40}, std::string("-1.500")));
}

TEST_F(StockRepo, DeltaIsWrittenWithThreeDecimals) {
  struct Case {
    std::int64_t delta;
    std::string_view text;
  };
  // -5 needs care: its whole part is zero, so the sign has to be written separately from it to
  // give -0.005. A delta of zero still creates a row.
  const Case cases[] = {{-1'500, "-1.500"}, {250, "0.250"}, {-5, "-0.005"}, {0, "0.000"}, {1'234'567, "1234.567"}};
  for (const auto& c : cases) {
    const std::string item = "item" + std::to_string(c.delta);
    move(item, std::nullopt, c.delta);
    ASSERT_TRUE(row(item, "").has_value()) << c.delta;
    EXPECT_EQ(std::get<2>(*row(item, "")), c.text) << c.delta;
    EXPECT_EQ(level(item, std::nullopt)->local_delta, Quantity{c.delta});
  }
}

TEST_F(StockRepo, EachVariantKeepsItsOwnRow) {
  server_sends("shirt", "small", "4.000", 1);
  server_sends("shirt", "large", "6.000", 1);
  move("shirt", std::string("small"), -1'000);
  // A movement without a variant goes to a row of its own; it is neither spread over the variants
  // nor a total of them.
  move("shirt", std::nullopt, -3'000);

  EXPECT_EQ(level("shirt", std::string("small")), (stock::StockLevel{Quantity{4'000}, Quantity{-1'000}}));
  EXPECT_EQ(level("shirt", std::string("large")), (stock::StockLevel{Quantity{6'000}, Quantity{0}}));
  EXPECT_EQ(level("shirt", std::nullopt), (stock::StockLevel{Quantity{0}, Quantity{-3'000}}));
  // The empty text and no variant name the same row.
  EXPECT_EQ(level("shirt", std::string("")), level("shirt", std::nullopt));
}

TEST_F(StockRepo, MovementThatWouldOverflowIsDropped) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // The sum max - 1 + 5 would pass the largest 64-bit value by 4. The second movement changes
  // nothing but still reports success, since move asserts that there is no error.
  move("grain", std::nullopt, max - 1);
  move("grain", std::nullopt, 5);
  EXPECT_EQ(level("grain", std::nullopt)->local_delta, Quantity{max - 1});
  // The row remains usable after the dropped movement: max - 1 less 1 is max - 2.
  move("grain", std::nullopt, -1);
  EXPECT_EQ(level("grain", std::nullopt)->local_delta, Quantity{max - 2});
}

TEST_F(StockRepo, StoredTextThatIsNotAQuantityFailsReadAndMovement) {
  server_sends("salt", "", "3.000", 1);
  ASSERT_TRUE(conn.execute("UPDATE stock_levels SET local_delta = 'lots' WHERE item_uuid = 'salt'").has_value());

  auto read = stock::level(conn, "salt", std::nullopt);
  ASSERT_FALSE(read.has_value());
  // The column holds readable text, so the failure comes from parsing it as a quantity, and the
  // message names the offending text.
  ASSERT_TRUE(read.error().is<db::dberr::InvalidData>()) << read.error().message();
  EXPECT_NE(read.error().message().find("quantity lots"), std::string::npos) << read.error().message();

  // Adding to the delta needs the old value, so the movement fails as well. It must leave the
  // stored text alone and not restart from zero.
  auto moved = stock::add_local_delta(conn, "salt", std::nullopt, 1'000);
  ASSERT_FALSE(moved.has_value());
  EXPECT_TRUE(moved.error().is<db::dberr::InvalidData>());
  EXPECT_EQ(std::get<2>(*row("salt", "")), "lots");
}

TEST_F(StockRepo, NonTextQuantityIsAReadError) {
  server_sends("salt", "", "3.000", 1);
  // A TEXT column turns a number into text, but keeps a blob.
  ASSERT_TRUE(conn.execute("UPDATE stock_levels SET quantity = X'33' WHERE item_uuid = 'salt'").has_value());
  // A blob is refused while the column is read, before any parsing, hence an Sqlite error here and
  // InvalidData for text such as lots.
  auto read = stock::level(conn, "salt", std::nullopt);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().is<db::dberr::Sqlite>()) << read.error().message();
}

}  // namespace
