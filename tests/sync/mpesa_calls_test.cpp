/*
 * Feeds hand-written JSON answers to the payment list reader and the reservation reader and checks
 * what comes out or how the text is refused. Two small helpers run api::decode with the matching
 * reader, so no client or server is needed, and a sample payment is spliced into many of the
 * bodies. Refusals come back as a DecodeFailed error in std::expected; one test compares whole
 * messages with line and column, others look only at the kind of error or the start of its detail.
 */
#include "sync/mpesa_calls.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using api::MpesaC2bPayment;
using api::MpesaReservation;

// The optional texts are filled in and amount_mismatch is true, so a reader that left one of them
// at its default would fail the comparison.
constexpr std::string_view PAYMENT =
    R"({"uuid":"5b0f5a0e-1c2d-4e6f-8a9b-0c1d2e3f4a5b","trans_id":"SJK4H7Y2QP","amount_cents":125000,)"
    R"("trans_time":"2026-03-14T09:30:00Z","payer_name":"Wanjiru K","msisdn_masked":"2547****678",)"
    R"("location_uuid":"b1","status":"unclaimed","amount_mismatch":true})";

std::expected<std::vector<MpesaC2bPayment>, api::ApiError> read_list(std::string_view body) {
  return api::decode<std::vector<MpesaC2bPayment>>(body, api::read_mpesa_payment_list);
}

std::expected<MpesaReservation, api::ApiError> read_reservation(std::string_view body) {
  return api::decode<MpesaReservation>(body, api::read_mpesa_reservation);
}

// Puts the sound PAYMENT first and the payment under test second, so a refusal also shows that an
// already read payment is not handed out. The argument is pasted in as raw text and need not be an
// object: "5" gives a list whose second entry is a number.
std::string list_of(std::string_view payment) {
  return R"({"data":[)" + std::string(PAYMENT) + "," + std::string(payment) + "]}";
}

TEST(MpesaPaymentList, ReadsEveryMemberInTheAnswersOrder) {
  // The second payment lists its members in another order and leaves out the optional ones, so
  // reading must go by name and not by position.
  const auto list = read_list(R"({"data":[)" + std::string(PAYMENT) +
                              R"(,{"status":"claimed","amount_cents":-500,"trans_id":"T2","uuid":"u2"}]})");
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (MpesaC2bPayment{"5b0f5a0e-1c2d-4e6f-8a9b-0c1d2e3f4a5b", "SJK4H7Y2QP", 125000,
                                         "2026-03-14T09:30:00Z", "Wanjiru K", "2547****678", "b1", "unclaimed",
                                         true}));
  // A negative amount comes through unchanged; absent optional texts are none, the flag false.
  EXPECT_EQ((*list)[1], (MpesaC2bPayment{"u2", "T2", -500, {}, {}, {}, {}, "claimed", false}));
}

// A null text and a missing one both end as absent, so callers can't tell them apart. Unknown
// members are skipped at both levels, also when they hold nested values as till does.
TEST(MpesaPaymentList, ReadsNullOptionalTextsAsAbsentAndSkipsUnknownMembers) {
  const auto list = read_list(
      R"({"meta":{"page":1},"data":[{"uuid":"u","trans_id":"T","amount_cents":1,"trans_time":null,)"
      R"("payer_name":null,"msisdn_masked":null,"location_uuid":null,"status":"unclaimed","till":[1,{"a":null}]}],)"
      R"("links":null})");
  ASSERT_TRUE(list.has_value()) << list.error().message();
  EXPECT_EQ(*list, (std::vector<MpesaC2bPayment>{{"u", "T", 1, {}, {}, {}, {}, "unclaimed", false}}));
}

TEST(MpesaPaymentList, EmptyDataIsAnEmptyList) {
  const auto list = read_list(R"({"data":[]})");
  ASSERT_TRUE(list.has_value()) << list.error().message();
  EXPECT_TRUE(list->empty());
}

TEST(MpesaPaymentList, AmountTakesEveryAmountUpToTheLargestEitherWay) {
  // Both limits are included: 100000000000 is read here, while 100000000001 is refused in the next
  // test. The amount is pasted as text and turned back into text, so the digits must match
  // exactly.
  for (const std::string amount : {"100000000000", "-100000000000"}) {
    const auto list =
        read_list(R"({"data":[{"uuid":"u","trans_id":"T","status":"s","amount_cents":)" + amount + "}]}");
    ASSERT_TRUE(list.has_value()) << amount << ": " << list.error().message();
    EXPECT_EQ(std::to_string((*list)[0].amount_cents), amount);
  }
}

// One bad payment refuses the whole answer, the sound one before it included.
TEST(MpesaPaymentList, RefusesTheWholeAnswerForOneUnreadablePayment) {
  // 100.0 and 1e2 both equal 100 but are refused for how they are written. -9223372036854775808
  // fits a signed 64-bit integer, so it is the amount limit that refuses it. A flag left out reads
  // as false, yet amount_mismatch null is an error. The rows from "data null" on bring their own
  // whole body.
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"amount with a fraction", list_of(R"({"uuid":"u","trans_id":"T","amount_cents":100.0,"status":"s"})")},
      {"amount with an exponent", list_of(R"({"uuid":"u","trans_id":"T","amount_cents":1e2,"status":"s"})")},
      {"amount in quotes", list_of(R"({"uuid":"u","trans_id":"T","amount_cents":"100","status":"s"})")},
      {"amount above the signed range",
       list_of(R"({"uuid":"u","trans_id":"T","amount_cents":9223372036854775808,"status":"s"})")},
      {"amount above the largest",
       list_of(R"({"uuid":"u","trans_id":"T","amount_cents":100000000001,"status":"s"})")},
      {"amount below the smallest",
       list_of(R"({"uuid":"u","trans_id":"T","amount_cents":-9223372036854775808,"status":"s"})")},
      {"amount_mismatch null",
       list_of(R"({"uuid":"u","trans_id":"T","amount_cents":1,"status":"s","amount_mismatch":null})")},
      {"status missing", list_of(R"({"uuid":"u","trans_id":"T","amount_cents":1})")},
      {"status null", list_of(R"({"uuid":"u","trans_id":"T","amount_cents":1,"status":null})")},
      {"uuid a number", list_of(R"({"uuid":7,"trans_id":"T","amount_cents":1,"status":"s"})")},
      {"trans_id null", list_of(R"({"uuid":"u","trans_id":null,"amount_cents":1,"status":"s"})")},
      {"payer_name a number", list_of(R"({"uuid":"u","trans_id":"T","amount_cents":1,"status":"s","payer_name":3})")},
      {"member twice", list_of(R"({"uuid":"u","trans_id":"T","amount_cents":1,"status":"s","status":"s"})")},
      {"payment not an object", list_of("5")},
      {"data null", R"({"data":null})"},
      {"data an object", R"({"data":{}})"},
      {"data missing", R"({"payments":[]})"},
      {"data twice", R"({"data":[],"data":[]})"},
      {"empty answer", "null"},
      {"text after the value", R"({"data":[]} x)"},
  };
  for (const auto& c : cases) {
    const auto list = read_list(c.body);
    ASSERT_FALSE(list.has_value()) << c.name;
    EXPECT_TRUE(list.error().is<api::api_error::DecodeFailed>()) << c.name;
  }
}

TEST(MpesaPaymentList, MessagesNameWhatWasExpectedWithThePosition) {
  // The column counts from 1 and points at the last character read: in {"data":null} the word null
  // fills columns 9 to 12, so the message says 12. A missing member is only known once its object
  // closes, so column 53 is the closing brace of the payment.
  const struct {
    std::string body;
    const char* message;
  } cases[] = {
      {R"({"data":null})",
       "the response could not be read: invalid type: null, expected a sequence at line 1 column 12"},
      {R"({"data":[5]})",
       "the response could not be read: invalid type: integer `5`, expected struct MpesaC2bPayment at line 1 "
       "column 10"},
      {"null", "the response could not be read: invalid type: null, expected struct DataWrapper at line 1 column 4"},
      {R"({"data":[{"uuid":"u","trans_id":"T","amount_cents":1}]})",
       "the response could not be read: missing field `status` at line 1 column 53"},
  };
  for (const auto& c : cases) {
    const auto list = read_list(c.body);
    ASSERT_FALSE(list.has_value()) << c.body;
    EXPECT_EQ(list.error().message(), c.message);
  }
}

TEST(MpesaReservationAnswer, ReadsThePaymentBesideReservedUntil) {
  const auto reservation =
      read_reservation(R"({"reserved_until":"2026-03-14T09:35:00Z","extra":1,"data":)" + std::string(PAYMENT) + "}");
  ASSERT_TRUE(reservation.has_value()) << reservation.error().message();
  EXPECT_EQ(reservation->reserved_until, "2026-03-14T09:35:00Z");
  EXPECT_EQ(reservation->data.trans_id, "SJK4H7Y2QP");
  EXPECT_EQ(reservation->data.amount_cents, 125000);
}

TEST(MpesaReservationAnswer, RefusesOtherShapes) {
  // In the first row the outer data is read as the payment itself. The members data and
  // reserved_until are unknown there and skipped, so uuid is reported missing before the outer
  // reserved_until is missed.
  const struct {
    const char* name;
    std::string body;
    const char* message;
  } cases[] = {
      {"wrapped a second time",
       R"({"data":{"data":)" + std::string(PAYMENT) + R"(,"reserved_until":"2026-03-14T09:35:00Z"}})",
       "missing field `uuid`"},
      {"without reserved_until", R"({"data":)" + std::string(PAYMENT) + "}", "missing field `reserved_until`"},
      {"reserved_until null", R"({"data":)" + std::string(PAYMENT) + R"(,"reserved_until":null})",
       "invalid type: null, expected a string"},
      {"without data", R"({"reserved_until":"x"})", "missing field `data`"},
      {"data null", R"({"data":null,"reserved_until":"x"})", "invalid type: null, expected struct MpesaC2bPayment"},
      {"not an object", R"("reserved")", "invalid type: string \"reserved\", expected struct MpesaReservation"},
      {"empty answer", "null", "invalid type: null, expected struct MpesaReservation"},
  };
  for (const auto& c : cases) {
    const auto reservation = read_reservation(c.body);
    ASSERT_FALSE(reservation.has_value()) << c.name;
    ASSERT_TRUE(reservation.error().is<api::api_error::DecodeFailed>()) << c.name;
    // The detail lacks the opening words that message() puts in front, and comparing only its
    // start leaves the position open.
    EXPECT_TRUE(reservation.error().get<api::api_error::DecodeFailed>()->detail.starts_with(c.message))
        << c.name << ": " << reservation.error().message();
  }
}

}  // namespace
