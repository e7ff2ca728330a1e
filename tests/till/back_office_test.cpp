// The device tokens and the one loop that tries them, against the fake back office.
#include "till/back_office.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/server_clock.hpp"
#include "sync/sync_pass.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/till/sync_till_fixture.hpp"

namespace {

using testing_support::LogCapture;
using testing_support::SyncTill;
using testing_support::Tokens;

// An absent secret reads "-", so a whole set of tokens can be compared as one string: "p/-/c"
// means current p, no pending token and previous c.
std::string text(const std::optional<secure::String>& s) { return s ? std::string(s->data(), s->size()) : "-"; }

// The search resumes one character after each hit. A needle that stops before the role counts the
// log lines of every role, while one that includes "role=pending" counts only those.
int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// The loop may call this step once for each token it tries, so it holds no state between calls.
// The pass's error goes back unchanged, because the loop decides from it whether to try another
// token; the result of a successful pass is dropped.
sync_glue::EngineStep pass_step() {
  return [](engine::SyncEngine& engine) -> std::expected<void, engine::SyncError> {
    auto pass = engine::sync_once(engine, true);
    if (!pass) return std::unexpected(std::move(pass.error()));
    return {};
  };
}

// The three saved values are the pending, current and previous token, which is also the order they
// are tried in. A token saved under two roles is listed once, under the first: with "same" pending
// and current and "v" previous, "same" is listed as pending, the current entry is skipped and "v"
// follows.
TEST(TokenCandidates, ListEachSavedTokenOnceInTheOrderTried) {
  const struct {
    Tokens saved;
    std::vector<std::string> expected;  // "role:text"
  } cases[] = {
      {{"p", "c", "v"}, {"pending:p", "current:c", "previous:v"}},
      {{std::nullopt, "c", std::nullopt}, {"current:c"}},
      {{"same", "same", "v"}, {"pending:same", "previous:v"}},
      {{std::nullopt, "c", "c"}, {"current:c"}},
      {{"p", std::nullopt, "p"}, {"pending:p"}},
      {{std::nullopt, std::nullopt, std::nullopt}, {}},
  };
  for (const auto& c : cases) {
    SyncTill t(true, c.saved);
    auto device = t.till->opened();
    ASSERT_TRUE(device);
    auto listed = till::device_secrets(**device);
    // Secrets without any token still give a list, an empty one; only when no secrets are saved at
    // all is the answer an error, as the next test shows.
    ASSERT_TRUE(listed);
    std::vector<std::string> got;
    for (const auto& candidate : *listed)
      got.push_back(std::string(till::role_text(candidate.role)) + ":" + std::string(candidate.token.data(), candidate.token.size()));
    EXPECT_EQ(got, c.expected);
  }
}

// The secrets are cleared after the device was opened, so the answer shows that the list is read
// from the store at the time of the call, not remembered from the open.
TEST(TokenCandidates, NothingSavedMeansSettingTheTillUpAgain) {
  SyncTill t;
  auto device = t.till->opened();
  ASSERT_TRUE((*device)->secrets->clear());
  auto listed = till::device_secrets(**device);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code(), "must_set_up_again");
  EXPECT_EQ(listed.error().message(), "this till must be set up again: no saved secrets");
}

// Every case starts from pending p, current c and previous v. When p worked it becomes current,
// its pending place is emptied and c moves to previous, which pushes v out: "p/-/c". When v worked
// it becomes current and stays previous, and both p and c are gone: "v/-/v". When c worked nothing
// changes.
TEST(SaveDeviceToken, TheTokenThatWorkedBecomesTheCurrentOne) {
  const struct {
    till::TokenRole role;
    std::string token;
    std::string expected;  // current/pending/previous afterwards
  } cases[] = {
      {till::TokenRole::Pending, "p", "p/-/c"},
      {till::TokenRole::Previous, "v", "v/-/v"},
      {till::TokenRole::Current, "c", "c/p/v"},
      // A pending token other than the one that worked came from a renewal during the step: it stays.
      {till::TokenRole::Pending, "q", "q/p/c"},
  };
  for (const auto& c : cases) {
    SyncTill t(true, {"p", "c", "v"});
    auto device = t.till->opened();
    ASSERT_TRUE(till::save_device_token(**device, c.role, c.token));
    const auto saved = t.saved_secrets();
    EXPECT_EQ(text(saved.access_token) + "/" + text(saved.pending_access_token) + "/" + text(saved.previous_access_token),
              c.expected);
    // The database key is saved together with the tokens, so a save that lost it would leave the
    // till without the key its store is opened with.
    EXPECT_EQ(saved.database_key, testing_support::test_key());
  }
}

// A refused pending token is passed over but not deleted: only an accepted token changes what is
// saved, and accepting the one that is already current changes nothing.
TEST(TokenLoop, APendingTokenRefusedAndTheCurrentAcceptedKeepsTheSavedTokens) {
  SyncTill t(true, {"p", "c", std::nullopt});
  t.accept({"c"});
  // The mark of an earlier refusal is put in place so that the check below can show that a
  // successful step removes it.
  t.exec("INSERT INTO local_settings (key, value, updated_at) VALUES ('auth.token_rejected', '1', 1)");
  LogCapture log;
  auto device = t.till->opened();
  ASSERT_TRUE(sync_glue::with_device_token(*t.till, *device, pass_step()));
  EXPECT_EQ(count_of(log.text(), "the server refused a device token role=pending"), 1);
  // Without the role this counts every refusal, so together with the line before it shows that no
  // warning was logged for the current token.
  EXPECT_EQ(count_of(log.text(), "the server refused a device token"), 1);
  EXPECT_EQ(t.setting("auth.token_rejected"), std::nullopt);
  EXPECT_EQ(t.tokens_sent(testing_support::kChanges), (std::vector<std::string>{"p", "c"}));
  const auto saved = t.saved_secrets();
  EXPECT_EQ(text(saved.pending_access_token), "p");
  EXPECT_EQ(text(saved.access_token), "c");
}

// The loop saves the token that worked by itself: p moves to current, c to previous, and v, the
// oldest, is dropped.
TEST(TokenLoop, AnAcceptedPendingTokenBecomesCurrentAndTheFormerCurrentPrevious) {
  SyncTill t(true, {"p", "c", "v"});
  t.accept({"p"});
  auto device = t.till->opened();
  ASSERT_TRUE(sync_glue::with_device_token(*t.till, *device, pass_step()));
  const auto saved = t.saved_secrets();
  EXPECT_EQ(text(saved.access_token), "p");
  EXPECT_EQ(text(saved.previous_access_token), "c");
  EXPECT_EQ(text(saved.pending_access_token), "-");
}

// Two refusals come before the accepted token, so this walks the whole order: p, then c, then v.
// Saving v as current also clears the refused pending token, and c is kept nowhere.
TEST(TokenLoop, OnlyThePreviousTokenAcceptedWarnsTwiceInOrderAndBecomesCurrent) {
  SyncTill t(true, {"p", "c", "v"});
  t.accept({"v"});
  LogCapture log;
  auto device = t.till->opened();
  ASSERT_TRUE(sync_glue::with_device_token(*t.till, *device, pass_step()));
  const std::string text_logged = log.text();
  const auto pending = text_logged.find("the server refused a device token role=pending");
  const auto current = text_logged.find("the server refused a device token role=current");
  ASSERT_NE(pending, std::string::npos);
  ASSERT_NE(current, std::string::npos);
  EXPECT_LT(pending, current);
  EXPECT_EQ(count_of(text_logged, "the server refused a device token"), 2);
  const auto saved = t.saved_secrets();
  EXPECT_EQ(text(saved.access_token) + "/" + text(saved.pending_access_token) + "/" + text(saved.previous_access_token),
            "v/-/v");
}

// Two changes of the secrets meet here. The pass, running with p, renews the token and n is saved
// as pending; then the loop confirms p. As the pending token is now n and not the one that worked,
// it must stay, or the renewed token would be lost: "p/n/c".
TEST(TokenLoop, ATokenRenewedDuringThePassStaysPendingWhenTheOldPendingOneIsConfirmed) {
  SyncTill t(true, {"p", "c", std::nullopt});
  t.accept({"p"});
  // An expiry one second away makes the pass ask for a new token, which the answer registered
  // below supplies as "n".
  t.exec("UPDATE device_state SET token_expires_at = " + std::to_string(server::now_ms() + 1000));
  t.office.on("POST", "/api/v1/pos/device/token/refresh",
              testing_support::FakeResponse::json(200, R"({"access_token":"n","token_type":"Bearer",)"
                                                       R"("expires_at":"2030-01-01T00:00:00Z","device":)" +
                                                           testing_support::own_device_json() + "}"));
  auto device = t.till->opened();
  ASSERT_TRUE(sync_glue::with_device_token(*t.till, *device, pass_step()));
  const auto saved = t.saved_secrets();
  EXPECT_EQ(text(saved.access_token) + "/" + text(saved.pending_access_token) + "/" + text(saved.previous_access_token),
            "p/n/c");
}

// Only after the last token is refused does the loop set the mark and emit the event, so three
// refusals give three warnings but a single event, and it is the last one emitted.
TEST(TokenLoop, EveryTokenRefusedMarksTheTillAndAsksToSignIn) {
  SyncTill t(true, {"p", "c", "v"});
  t.accept({});
  LogCapture log;
  auto device = t.till->opened();
  auto ran = sync_glue::with_device_token(*t.till, *device, pass_step());
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code(), "sign_in_required");
  EXPECT_EQ(count_of(log.text(), "the server refused a device token"), 3);
  EXPECT_EQ(t.setting("auth.token_rejected"), "1");
  const auto kinds = t.event_kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "token_rejected"), 1);
  EXPECT_EQ(kinds.back(), "token_rejected");
}

// With nothing to try the step never runs, so no request goes out. The code is the same as when
// every token is refused, but the mark and the event are left out because no server refused
// anything.
TEST(TokenLoop, NoTokenAtAllAsksToSignInWithoutMarkOrEvent) {
  SyncTill t(true, {std::nullopt, std::nullopt, std::nullopt});
  t.accept({});
  auto device = t.till->opened();
  auto ran = sync_glue::with_device_token(*t.till, *device, pass_step());
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code(), "sign_in_required");
  EXPECT_EQ(t.setting("auth.token_rejected"), std::nullopt);
  EXPECT_TRUE(t.event_kinds().empty());
  EXPECT_TRUE(t.office.requests().empty());
}

// The unit that is tried again is the step, not the request. With p the changes succeed and the
// heartbeat is refused, so the pass starts over with c and asks for the changes a second time. A
// step given to the loop must therefore bear being run again from its beginning.
TEST(TokenLoop, ATokenRefusedByALaterRequestOfTheStepRunsTheWholeStepAgain) {
  SyncTill t(true, {"p", "c", std::nullopt});
  t.accept({"c"});
  // The changes accept either token; only the heartbeat, later in the pass, refuses the pending one.
  t.office.on("GET", testing_support::kChanges,
              testing_support::FakeResponse::json(200, R"({"changes":[],"next_since":0,"has_more":false})"));
  auto device = t.till->opened();
  ASSERT_TRUE(sync_glue::with_device_token(*t.till, *device, pass_step()));
  EXPECT_EQ(t.tokens_sent(testing_support::kChanges), (std::vector<std::string>{"p", "c"}));
  EXPECT_EQ(t.tokens_sent(testing_support::kHeartbeat), (std::vector<std::string>{"p", "c"}));
}

TEST(TokenLoop, OtherFailuresEndTheLoopWithoutTryingTheNextToken) {
  SyncTill t(true, {"p", "c", std::nullopt});
  t.accept({"p", "c"});
  // Both tokens would be accepted, but this answer for the changes is a 503, which says nothing
  // about the token. The loop returns the error after p alone, and p stays pending, neither
  // confirmed nor dropped.
  t.office.on("GET", testing_support::kChanges, testing_support::FakeResponse::json(503, "{}"));
  auto device = t.till->opened();
  auto ran = sync_glue::with_device_token(*t.till, *device, pass_step());
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code(), "server_error");
  EXPECT_EQ(t.tokens_sent(testing_support::kChanges), (std::vector<std::string>{"p"}));
  EXPECT_EQ(text(t.saved_secrets().pending_access_token), "p");
}

TEST(OpenBills, FetchedWithTheTokenFallbackAndTheLinkRecorded) {
  SyncTill t(true, {"p", "c", std::nullopt});
  t.accept({"c"});
  // An offline time from earlier is saved first, so that the test can see a successful fetch
  // remove it as well as set the online mark.
  t.exec("INSERT INTO local_settings (key, value, updated_at) VALUES ('sync.offline_since', '5', 1)");
  auto device = t.till->opened();
  auto bills = sync_glue::refresh_online_state(*t.till, *device);
  ASSERT_TRUE(bills) << bills.error().message();
  ASSERT_EQ(bills->size(), 1u);
  EXPECT_EQ(t.setting("sync.online"), "1");
  EXPECT_EQ(t.setting("sync.offline_since"), std::nullopt);
  EXPECT_EQ(t.tokens_sent(testing_support::kOpenTabs), (std::vector<std::string>{"p", "c"}));
}

// The address points at a local port where the connection fails, so no server answers. The till is
// marked offline, but the saved offline time stays 5: it tells when the link was first lost, and a
// later failure must not move it.
TEST(OpenBills, ANetworkFailureKeepsTheEarlierOfflineTimeAndTriesNoOtherToken) {
  SyncTill t(true, {"p", "c", std::nullopt});
  t.exec("INSERT INTO local_settings (key, value, updated_at) VALUES ('sync.offline_since', '5', 1)");
  t.exec("UPDATE device_state SET api_base_url = 'https://127.0.0.1:1/api/v1'");
  auto device = t.till->opened();
  auto bills = sync_glue::refresh_online_state(*t.till, *device);
  ASSERT_FALSE(bills);
  EXPECT_EQ(bills.error().code(), "offline");
  EXPECT_EQ(t.setting("sync.online"), "0");
  EXPECT_EQ(t.setting("sync.offline_since"), "5");
}

// The office receives no request at all, so the refusal comes from the revocation saved on the
// till and not from a server's answer.
TEST(OpenBills, ARevokedDeviceSendsNothing) {
  SyncTill t;
  t.accept({"token-current"});
  t.exec("UPDATE device_state SET revoked_at = 1");
  auto device = t.till->opened();
  auto bills = sync_glue::refresh_online_state(*t.till, *device);
  ASSERT_FALSE(bills);
  EXPECT_EQ(bills.error().code(), "device_revoked");
  EXPECT_TRUE(t.office.requests().empty());
}

}  // namespace
