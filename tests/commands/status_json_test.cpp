// The reply writers for sync problems and file paths.
#include "commands/status_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace status_json_test {
namespace {

// The first problem has every optional text and the second has none, so one list covers both
// written values and nulls. The order matters: a test below takes the bare one by its index, 1.
std::vector<screen_ops::SyncProblem> two_problems() {
  return {
      {"m-2", "customer.created", "validation_failed", "phone *********678 is taken", "Customer Achieng", "rejected",
       2500},
      {"m-1", "tab.paid", std::nullopt, std::nullopt, std::nullopt, "held", 1000},
  };
}

TEST(SyncProblemJson, ObjectsKeepTheirMemberOrderAndAbsentTextsAreNull) {
  std::string out;
  screen_ops::SyncProblem::serialize(two_problems(), out);
  // An absent text stays in the object as null, so a reader finds the same seven keys in each
  // problem.
  EXPECT_EQ(out,
            R"([{"mutation_uuid":"m-2","kind":"customer.created","error_code":"validation_failed",)"
            R"("message":"phone *********678 is taken","subject":"Customer Achieng","status":"rejected","at":2500},)"
            R"({"mutation_uuid":"m-1","kind":"tab.paid","error_code":null,"message":null,"subject":null,)"
            R"("status":"held","at":1000}])");
}

TEST(RecentRejections, WrittenAsAFieldAfterTheOthersOrFirst) {
  // An empty list is still written as [], and the two empty cases differ only in whether a field
  // comes before it.
  const struct {
    bool after_another;
    std::vector<screen_ops::SyncProblem> problems;
    std::string expected;
  } cases[] = {
      {false, {}, R"({"recent_rejections":[]})"},
      {true, {}, R"({"pending":3,"recent_rejections":[]})"},
      {true, {two_problems()[1]}, R"({"pending":3,"recent_rejections":[{"mutation_uuid":"m-1","kind":"tab.paid",)"
                                  R"("error_code":null,"message":null,"subject":null,"status":"held","at":1000}]})"},
  };
  for (const auto& c : cases) {
    std::string out = "{";
    // The reply writes into out by reference. key() adds the name, and the test appends the value
    // 3 itself; the next field then has to bring its own comma, while a first field must not.
    commands::ReplyObject reply(out);
    if (c.after_another) {
      reply.key("pending");
      out += "3";
    }
    commands::write_recent_rejections(reply, c.problems);
    out += '}';
    EXPECT_EQ(out, c.expected);
  }
}

TEST(PathText, WritesUtf8PathsAsJsonStrings) {
  std::string out = "{";
  commands::ReplyObject reply(out);
  ASSERT_TRUE(commands::path_text(reply, "restored_from", "/data/Vorlek/Till/backups/\"a\"\\b.db"));
  ASSERT_TRUE(commands::path_text(reply, "data_folder", "/home/wanjirũ/Vorlek"));
  out += '}';
  EXPECT_EQ(out, R"({"restored_from":"/data/Vorlek/Till/backups/\"a\"\\b.db","data_folder":"/home/wanjirũ/Vorlek"})");

  // Here the result is a complete JSON string by itself, without a key or an object around it.
  auto whole = commands::path_text_in_bundle("/tmp/vorlek-till-diagnostics-20261217-101500.zip");
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, R"("/tmp/vorlek-till-diagnostics-20261217-101500.zip")");
}

TEST(PathText, APathThatIsNotUtf8CannotBeWritten) {
  // In UTF-8 the byte E9 opens a three-byte sequence, but a slash follows it, so the path is
  // invalid.
  const std::filesystem::path bad = std::string("/data/caf\xE9/till.db");
  std::string out = "{";
  commands::ReplyObject reply(out);
  auto field = commands::path_text(reply, "damaged_copy", bad);
  ASSERT_FALSE(field);
  EXPECT_EQ(field.error().message, "path contains invalid UTF-8 characters");
  // The failed write leaves no half-written key behind, so the text is still just the opening
  // brace.
  EXPECT_EQ(out, "{");

  auto whole = commands::path_text_in_bundle(bad);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message, "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace status_json_test
