/*
 * Checks two promises of the SQLite wrapper on in-memory databases: a text holds at most one
 * statement, and finished statements are kept for reuse within a limit. A Statement that is let go
 * returns to its connection's idle cache, and preparing the same text again takes it from there.
 * The tests watch this from outside by counting the compiled statements that SQLite itself knows
 * for the handle.
 */
#include "db/sqlite.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The Connection takes over the raw handle. Each call opens a separate, empty database.
db::Connection open_memory() {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  return db::Connection(raw);
}

// Statements the handle holds compiled, idle in the cache or in use.
int compiled(sqlite3* db) {
  // SQLite keeps its own list of a handle's statements, so one that the wrapper lost track of
  // would still be counted.
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s)) ++n;
  return n;
}

// On failure it reports the error and returns an empty Statement.
db::Statement prepared(db::Connection& c, const std::string& sql) {
  auto stmt = c.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql << ": " << stmt.error().message();
  return stmt ? std::move(*stmt) : db::Statement{};
}

// The first column of the next row as text, "NULL", or "done".
std::string next_value(db::Statement& stmt) {
  auto row = stmt.step();
  EXPECT_TRUE(row.has_value());
  // A failed step also ends here: it is reported above and then reads as "done".
  if (!row.value_or(false)) return "done";
  return stmt.is_null(0) ? "NULL" : stmt.text(0);
}

TEST(Prepare, RefusesATextWithASecondStatement) {
  struct Case {
    const char* sql;
    bool accepted;
  };
  // What follows the first statement may hold only semicolons, white space and comments; SQLite
  // lets a block comment run unclosed to the end of the text. A semicolon inside a string literal
  // ends nothing. The lone "x" is refused although it is no valid statement, as any other token
  // after the end is enough.
  const Case cases[] = {
      {"SELECT 1", true},
      {"SELECT 1;", true},
      {"SELECT 1;;  ;\n", true},
      {"SELECT 1 -- why", true},
      {"SELECT 1;\n-- note\n/* block */\t", true},
      {"SELECT 1; /* runs to the end", true},
      {"SELECT '; SELECT 2' -- x", true},
      {"SELECT 1; SELECT 2", false},
      {"SELECT 1 ;-- note\nSELECT 2;", false},
      {"SELECT 1; /* note */ DELETE FROM t", false},
      {"SELECT 1; x", false},
  };
  auto c = open_memory();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES (1);").has_value());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.sql);
    // Counted anew for each case, because accepted statements stay compiled in the cache.
    const int before = compiled(c.raw());
    auto stmt = c.prepare(tc.sql);
    ASSERT_EQ(stmt.has_value(), tc.accepted);
    if (tc.accepted) continue;
    const auto* e = stmt.error().get<db::dberr::Sqlite>();
    ASSERT_NE(e, nullptr);
    // The code is 0 because the wrapper refuses the text itself; the error does not come from
    // SQLite.
    EXPECT_EQ(e->code, 0);
    EXPECT_EQ(e->message, "more than one statement in one text");
    EXPECT_EQ(compiled(c.raw()), before);  // nothing kept of a refused text
  }
  // Running one is refused as well, and nothing of it ran.
  EXPECT_FALSE(c.run("INSERT INTO t VALUES (2); DELETE FROM t").has_value());
  auto count = c.prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count.has_value());
  // Running only the insert would have left 2 rows, and running both statements 0.
  EXPECT_EQ(next_value(*count), "1");
}

TEST(StatementCache, KeepsIdleStatementsPerConnection) {
  struct Case {
    const char* name;
    void (*work)(db::Connection& c);
  };
  const Case cases[] = {
      {"a statement comes back reset and without its bindings",
       [](db::Connection& c) {
         sqlite3_stmt* first = nullptr;
         {
           // The query has two rows and only the first is read, so the statement goes back in the
           // middle of a run. Without a reset the next step would give "second"; with the old
           // binding kept it would give "7".
           auto stmt = prepared(c, "SELECT ?1 UNION ALL SELECT 'second'");
           first = stmt.raw();
           ASSERT_TRUE(stmt.bind(1, std::int64_t{7}).has_value());
           EXPECT_EQ(next_value(stmt), "7");
         }
         auto again = prepared(c, "SELECT ?1 UNION ALL SELECT 'second'");
         EXPECT_EQ(again.raw(), first);
         EXPECT_EQ(next_value(again), "NULL");
         EXPECT_EQ(next_value(again), "second");
         EXPECT_EQ(compiled(c.raw()), 1);
       }},
      {"64 idle statements are kept and the 65th sends the longest idle one away",
       [](db::Connection& c) {
         std::vector<db::Statement> held;
         // All 65 are in use at the same time, which is allowed: the limit applies only to idle
         // statements.
         for (int i = 0; i < 65; ++i) held.push_back(prepared(c, "SELECT " + std::to_string(i)));
         for (auto& stmt : held) stmt = db::Statement{};  // back in the order they were prepared
         EXPECT_EQ(compiled(c.raw()), 64);
         auto oldest = prepared(c, "SELECT 0");  // compiled again
         // The 64 idle ones plus the newly compiled "SELECT 0". Taking "SELECT 1" from the cache
         // next leaves the total unchanged.
         EXPECT_EQ(compiled(c.raw()), 65);
         auto kept = prepared(c, "SELECT 1");  // from the cache
         EXPECT_EQ(compiled(c.raw()), 65);
         EXPECT_EQ(next_value(oldest), "0");
         EXPECT_EQ(next_value(kept), "1");
       }},
      {"one text in two places at once gets two statements",
       [](db::Connection& c) {
         {
           auto a = prepared(c, "SELECT ?1");
           auto b = prepared(c, "SELECT ?1");
           EXPECT_NE(a.raw(), b.raw());
           ASSERT_TRUE(a.bind(1, "a").has_value());
           ASSERT_TRUE(b.bind(1, "b").has_value());
           EXPECT_EQ(next_value(a), "a");
           EXPECT_EQ(next_value(b), "b");
         }
         EXPECT_EQ(compiled(c.raw()), 2);  // both kept
         auto a = prepared(c, "SELECT ?1");
         auto b = prepared(c, "SELECT ?1");
         // Both idle copies of the text are handed out again, so nothing new is compiled.
         EXPECT_EQ(compiled(c.raw()), 2);
       }},
      {"release finalizes the idle statements and the one in use when it is let go",
       [](db::Connection& c) {
         { auto idle = prepared(c, "SELECT 1"); }
         auto in_use = prepared(c, "SELECT 2");
         sqlite3* raw = c.release();
         EXPECT_EQ(compiled(raw), 1);
         EXPECT_EQ(next_value(in_use), "2");
         // After release there is no cache to return to, so letting the statement go finalizes it.
         in_use = db::Statement{};
         EXPECT_EQ(compiled(raw), 0);
         EXPECT_EQ(sqlite3_close(raw), SQLITE_OK);  // busy while any statement lives
       }},
      {"closing finalizes the idle statements before the handle goes",
       [](db::Connection& c) {
         // Static because a lambda passed as a C callback cannot capture. The start value -1 would
         // show that the close event never came.
         static int at_close = -1;
         ASSERT_EQ(sqlite3_trace_v2(
                       c.raw(), SQLITE_TRACE_CLOSE,
                       [](unsigned, void*, void* db, void*) {
                         at_close = compiled(static_cast<sqlite3*>(db));
                         return 0;
                       },
                       nullptr),
                   SQLITE_OK);
         { auto idle = prepared(c, "SELECT 1"); }
         auto in_use = prepared(c, "SELECT 2");
         c = db::Connection{};
         // The one left is in_use, which is still held. A count of 2 would mean the idle statement
         // had outlived the start of the close.
         EXPECT_EQ(at_close, 1);
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new connection for each case, so the counts start from zero.
    auto c = open_memory();
    tc.work(c);
  }
}

}  // namespace
