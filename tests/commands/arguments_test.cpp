// The readers of the records and enum texts inside command arguments.
#include "commands/arguments.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arguments_test {
namespace {

using nlohmann::json;
using pricing::PaymentMethod;
using pricing::Tender;
using pricing::TenderStatus;

// The message of a refused value; none when the reader took it.
using Refusal = std::function<std::optional<std::string>(const json&)>;

// The reader is a template argument, so the lambda captures nothing. Readers return different
// value types, and keeping only the error text gives them one common signature, which lets a
// single table hold cases for tenders, carts, sessions and enums alike.
template <auto Reader>
Refusal refusal_of() {
  return [](const json& value) -> std::optional<std::string> {
    auto got = Reader(value);
    if (got) return std::nullopt;
    return got.error();
  };
}

// These are named objects and not temporaries because the table of refusals keeps references to
// them.
const Refusal tenders = refusal_of<&commands::read_tenders>();
const Refusal cart = refusal_of<&commands::read_cart>();
const Refusal return_input = refusal_of<&commands::read_return_input>();
const Refusal session = refusal_of<&commands::read_session>();
const Refusal approvals = refusal_of<&commands::read_approvals>();
const Refusal transport = refusal_of<&commands::read_transport_kind>();
const Refusal order_type = refusal_of<&commands::read_order_type>();
const Refusal permission = refusal_of<&commands::read_permission>();
const Refusal tax_code = refusal_of<&commands::read_tax_code>();
const Refusal tender_status = refusal_of<&commands::read_tender_status>();
const Refusal payment_method = refusal_of<&commands::read_payment_method>();

// A cart holding the one line given as JSON text.
std::string cart_with_line(std::string_view line) { return R"({"lines":[)" + std::string(line) + "]}"; }

// Members without the surrounding braces, so that a case can append its own. The uuids match those
// of plain_tea, which the accepted lines are compared with.
constexpr std::string_view tea = R"("line_uuid":"l1","item":{"source":"catalogue","item_uuid":"i1"})";

// The text passed in must hold at least one member and no leading comma, since a comma is put
// before it. Passing "quantity":1 gives {"lines":[{"line_uuid":"l1","item":{...},"quantity":1}]},
// while an empty text would leave a trailing comma that the parser rejects.
std::string tea_line(std::string_view more) { return cart_with_line("{" + std::string(tea) + "," + std::string(more) + "}"); }

// The lines stay empty so that a refusal can only come from the member under test.
std::string cart_with(std::string_view member) {
  return R"({"lines":[],)" + std::string(member) + "}";
}

// Unlike cart_with_line, this takes the complete array with its brackets, so a case can pass
// several lines or lines in array form.
std::string return_with_lines(std::string_view lines) {
  return R"({"sale_uuid":"s1","lines":)" + std::string(lines) + R"(,"reason":"","refund_method":"cash"})";
}

// Ends right after the permission key. The caller adds the permission text in quotes and the
// closing brace, which lets the same approval serve for a known and an unknown permission.
constexpr std::string_view manager_approval =
    R"({"approval_uuid":"a1","manager_staff_uuid":"m1","manager_name":"Otieno","approved_at":1,"permission":)";

// Messages are compared whole, so a changed word or a reordered list of variants fails. A field
// that has a default may be left out but not set to null: a tender without status reads as
// confirmed, while "status":null is refused. When several fields are missing, the first in field
// order is named, so a line lacking both item and quantity reports item.
TEST(ArgumentReaders, RefuseWithTheReadersMessages) {
  const struct {
    const char* what;
    // A reference avoids copying a std::function into each row.
    const Refusal& reader;
    // Owned text, because many cases are put together by the helpers above and would otherwise
    // point into strings that are already gone.
    std::string json;
    // The length in a message about a short array is the position where a required element was
    // missing, not the size of the array. For the treat ["g1"] the description at position 1 falls
    // back to its default and kind at position 2 is missing, so the message says 2 although one
    // element was given. An array that is too long reports its real size, such as 9 for a tender
    // of 8 fields.
    std::string_view message;
  } cases[] = {
      // Tenders.
      {"tenders null", tenders, "null", "invalid type: null, expected a sequence"},
      {"amount 500.0", tenders, R"([{"method":"cash","amount_cents":500.0}])",
       "invalid type: floating point `500.0`, expected i64"},
      {"amount as text", tenders, R"([{"method":"cash","amount_cents":"500"}])",
       "invalid type: string \"500\", expected i64"},
      {"amount past i64", tenders, R"([{"method":"cash","amount_cents":9223372036854775808}])",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"amount past u64", tenders, R"([{"method":"cash","amount_cents":18446744073709551616}])",
       "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {"amount below i64", tenders, R"([{"method":"cash","amount_cents":-9223372036854775809}])",
       "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
      {"amount past the largest", tenders, R"([{"method":"cash","amount_cents":9223372036854775807}])",
       "invalid value: integer `9223372036854775807`, expected an amount of at most 100000000000 cents either way "
       "of zero"},
      {"amount below the smallest", tenders, R"([{"method":"card","amount_cents":-100000000001}])",
       "invalid value: integer `-100000000001`, expected an amount of at most 100000000000 cents either way of "
       "zero"},
      {"handed over past the largest", tenders,
       R"([{"method":"cash","amount_cents":13000,"tendered_cents":9223372036854775807}])",
       "invalid value: integer `9223372036854775807`, expected an amount of at most 100000000000 cents either way "
       "of zero"},
      {"method Cash", tenders, R"([{"method":"Cash","amount_cents":500}])",
       "unknown variant `Cash`, expected one of `cash`, `mpesa`, `card`, `bank_transfer`, `other`, `credit`, "
       "`account`, `voucher`, `mpesa_stk`, `mixed`, `deposit`"},
      {"method {cash: 1}", tenders, R"([{"method":{"cash":1},"amount_cents":500}])",
       "invalid type: integer `1`, expected unit variant PaymentMethod::Cash"},
      {"status null", tenders, R"([{"method":"cash","amount_cents":500,"status":null}])",
       "invalid type: null, expected string or map"},
      {"no method", tenders, R"([{"method":"cash","amount_cents":1},{"amount_cents":500}])",
       "missing field `method`"},
      {"array too short", tenders, R"([["cash"]])", "invalid length 1, expected struct Tender with 8 elements"},
      {"array too long", tenders, R"([["cash",500,null,null,null,null,"confirmed",null,1]])",
       "invalid length 9, expected fewer elements in array"},
      {"element neither object nor array", tenders, R"([5])", "invalid type: integer `5`, expected struct Tender"},
      // Cart lines.
      {"apply_membership null", cart, tea_line(R"("quantity":1,"apply_membership":null)"),
       "invalid type: null, expected a boolean"},
      {"discount_cents null", cart, tea_line(R"("quantity":1,"discount_cents":null)"),
       "invalid type: null, expected i64"},
      {"price override past the largest", cart, tea_line(R"("quantity":1,"unit_price_override_cents":100000000001)"),
       "invalid value: integer `100000000001`, expected an amount of at most 100000000000 cents either way of zero"},
      {"line discount past the largest", cart, tea_line(R"("quantity":1,"discount_cents":100000000001)"),
       "invalid value: integer `100000000001`, expected an amount of at most 100000000000 cents either way of zero"},
      {"deposit amount past the largest", cart, tea_line(R"("quantity":1,"amount_cents":-100000000001)"),
       "invalid value: integer `-100000000001`, expected an amount of at most 100000000000 cents either way of "
       "zero"},
      {"sale discount past the largest", cart,
       R"({"lines":[],"sale_discount_cents":9223372036854775807})",
       "invalid value: integer `9223372036854775807`, expected an amount of at most 100000000000 cents either way "
       "of zero"},
      {"quantity null", cart, tea_line(R"("quantity":null)"), "quantity must be a string or number, got null"},
      {"quantity true", cart, tea_line(R"("quantity":true)"), "quantity must be a string or number, got true"},
      {"quantity not a number", cart, tea_line(R"("quantity":"1,5")"), "not a number: 1,5"},
      {"no item and no quantity", cart, cart_with_line(R"({"line_uuid":"l1"})"), "missing field `item`"},
      {"catalogue item without its uuid", cart,
       cart_with_line(R"({"line_uuid":"l1","item":{"source":"catalogue"},"quantity":1})"), "missing field `item_uuid`"},
      {"item without source", cart, cart_with_line(R"({"line_uuid":"l1","item":{"name":"Tea"},"quantity":1})"),
       "missing field `source`"},
      {"tax code outside A to E", cart,
       cart_with_line(R"({"line_uuid":"l1","item":{"source":"custom","name":"Tea","tax_code":"F"},"quantity":1})"),
       "unknown variant `F`, expected one of `A`, `B`, `C`, `D`, `E`"},
      {"line array too short", cart, cart_with_line(R"(["l1",["catalogue","i1"]])"),
       "invalid length 2, expected struct CartLine with 17 elements"},
      // Redemptions, treats and age checks.
      {"negative line_index", cart, cart_with(R"("redemptions":[{"line_index":-1}])"),
       "invalid value: integer `-1`, expected u64"},
      {"offs pair of three", cart,
       cart_with(R"("birthday_treat":{"grant_uuid":"g1","kind":{"kind":"free_item"},"fixed_line_offs":[["l1",5,6]]})"),
       "invalid length 3, expected fewer elements in array"},
      {"percent missing", cart, cart_with(R"("birthday_treat":{"grant_uuid":"g1","kind":{"kind":"percent_off"}})"),
       "missing field `percent`"},
      {"percent 10.0", cart,
       cart_with(R"("birthday_treat":{"grant_uuid":"g1","kind":{"kind":"percent_off","percent":10.0}})"),
       "invalid type: floating point `10.0`, expected i64"},
      {"treat kind unknown", cart, cart_with(R"("birthday_treat":{"grant_uuid":"g1","kind":{"kind":"cake"}})"),
       "unknown variant `cake`, expected `percent_off` or `free_item`"},
      {"treat array stops before kind", cart, cart_with(R"("birthday_treat":["g1"])"),
       "invalid length 2, expected struct CartBirthdayTreat with 5 elements"},
      {"empty age check", cart, cart_with(R"("age_check":{})"), "missing field `confirmed_by_staff_uuid`"},
      {"age check array too short", cart, cart_with(R"("age_check":["s1"])"),
       "invalid length 1, expected struct AgeCheck with 2 elements"},
      // Return lines.
      {"return line without restock", return_input, return_with_lines(R"([{"line_uuid":"l1","quantity":"1"}])"),
       "missing field `restock`"},
      {"return line array too short", return_input, return_with_lines(R"([["l1"]])"),
       "invalid length 1, expected struct ReturnLineInput with 3 elements"},
      {"return quantity null", return_input,
       return_with_lines(R"([{"line_uuid":"l1","quantity":null,"restock":true}])"),
       "quantity must be a string or number, got null"},
      // Enum texts.
      {"transport", transport, R"("bluetooth")",
       "unknown variant `bluetooth`, expected one of `network`, `usb`, `windows_spooler`, `serial`"},
      {"order type", order_type, R"("eat_in")",
       "unknown variant `eat_in`, expected one of `dine_in`, `takeaway`, `delivery`"},
      {"tender status", tender_status, R"("Pending")", "unknown variant `Pending`, expected `confirmed` or `pending`"},
      {"tax code lower case", tax_code, R"("b")", "unknown variant `b`, expected one of `A`, `B`, `C`, `D`, `E`"},
      {"refund method", payment_method, "3", "invalid type: integer `3`, expected string or map"},
      {"permission", permission, R"("tenant.pos.everything")",
       "unknown variant `tenant.pos.everything`, expected one of `tenant.staff.activity.view`, "
       "`tenant.staff.pins.manage`, `tenant.points.void`, `tenant.visits.edit`, `tenant.stock.manage`, "
       "`tenant.customers.enrol`, `tenant.points.redeem.confirm`, `tenant.pos.devices.manage`, "
       "`tenant.pos.shifts.view`, `tenant.pos.shifts.view_expected`, `tenant.pos.shifts.manage`, "
       "`tenant.pos.cash.pay_out`, `tenant.pos.weights.type_in`, `tenant.pos.sent_lines.void`, "
       "`tenant.pos.tables.transfer`, `tenant.pos.tabs.left_unpaid`, `tenant.points.award`, "
       "`tenant.reservations.manage`"},
      {"approval with an unknown permission", approvals, "[" + std::string(manager_approval) + R"("tenant.all"}])",
       "unknown variant `tenant.all`, expected one of `tenant.staff.activity.view`, `tenant.staff.pins.manage`, "
       "`tenant.points.void`, `tenant.visits.edit`, `tenant.stock.manage`, `tenant.customers.enrol`, "
       "`tenant.points.redeem.confirm`, `tenant.pos.devices.manage`, `tenant.pos.shifts.view`, "
       "`tenant.pos.shifts.view_expected`, `tenant.pos.shifts.manage`, `tenant.pos.cash.pay_out`, "
       "`tenant.pos.weights.type_in`, `tenant.pos.sent_lines.void`, `tenant.pos.tables.transfer`, "
       "`tenant.pos.tabs.left_unpaid`, `tenant.points.award`, `tenant.reservations.manage`"},
      {"session as text", session, R"("x")", "invalid type: string \"x\", expected struct Session"},
  };
  for (const auto& c : cases) {
    // Parsing from text matters for the amounts, because the parser decides the kind of number.
    // 500.0 stays floating point and is refused although it is whole. 9223372036854775808 still
    // fits an unsigned 64-bit integer and is reported as an integer out of range, while
    // 18446744073709551616 fits no integer type and arrives as a double. Only a value that fits
    // i64 reaches the check against 100000000000.
    const auto got = c.reader(json::parse(c.json));
    // A value here means that the reader refused. Reading the message of an empty optional is
    // undefined, so the test stops at the first case that was accepted.
    ASSERT_TRUE(got.has_value()) << c.what << " was read";
    EXPECT_EQ(*got, c.message) << c.what;
  }
}

// Leaves the other fields at their defaults. Comparing whole tenders then also shows that the
// reader sets nothing that the text did not give.
Tender tender(PaymentMethod method, std::int64_t amount) {
  Tender t;
  t.method = method;
  t.amount_cents = amount;
  return t;
}

// In array form the fields are method, amount_cents, tendered_cents, reference, payer_name,
// payer_phone, status and mpesa_c2b_payment_uuid. Swapping the last two would break arrays of
// seven elements, which end with the status and are still accepted. Everything after the amount
// may be left off, as ["cash",500] shows.
TEST(ArgumentReaders, TendersReadInObjectAndArrayFormWithStatusBeforeThePaymentUuid) {
  Tender pending_mpesa = tender(PaymentMethod::Mpesa, 500);
  pending_mpesa.reference = "QX12AB";
  pending_mpesa.payer_name = "Wanjiru";
  pending_mpesa.payer_phone = "0712345678";
  pending_mpesa.status = TenderStatus::Pending;
  // A copy with one more field, so the arrays of seven and eight elements differ in their expected
  // value only by the payment uuid.
  Tender with_payment = pending_mpesa;
  with_payment.mpesa_c2b_payment_uuid = "p1";
  Tender cash_with_change = tender(PaymentMethod::Cash, 800);
  // The sum handed over is kept apart from the amount paid: 1000 was given for 800, and
  // amount_cents stays 800.
  cash_with_change.tendered_cents = 1000;

  // The accepted cases mark the other side of the refusals above. Both 100000000000 and its
  // negative are allowed, an unknown member such as colour is skipped, members may come in any
  // order, and a method may be written as {"cash":null}, where {"cash":1} is refused.
  const struct {
    std::string_view json;
    std::vector<Tender> want;
  } cases[] = {
      {"[]", {}},
      {R"([{"method":"cash","amount_cents":500}])", {tender(PaymentMethod::Cash, 500)}},
      {R"([["cash",500]])", {tender(PaymentMethod::Cash, 500)}},
      {R"([{"method":"cash","amount_cents":500,"colour":"red","status":"confirmed"}])",
       {tender(PaymentMethod::Cash, 500)}},
      {R"([{"method":{"cash":null},"amount_cents":500}])", {tender(PaymentMethod::Cash, 500)}},
      {R"([{"method":"cash","amount_cents":-500}])", {tender(PaymentMethod::Cash, -500)}},
      {R"([{"method":"mixed","amount_cents":1}])", {tender(PaymentMethod::Mixed, 1)}},
      {R"([{"method":"cash","amount_cents":100000000000}])", {tender(PaymentMethod::Cash, 100'000'000'000)}},
      {R"([{"method":"cash","amount_cents":-100000000000}])", {tender(PaymentMethod::Cash, -100'000'000'000)}},
      {R"([["mpesa",500,null,"QX12AB","Wanjiru","0712345678","pending"]])", {pending_mpesa}},
      {R"([["mpesa",500,null,"QX12AB","Wanjiru","0712345678","pending","p1"]])", {with_payment}},
      {R"([{"method":"cash","amount_cents":800,"tendered_cents":1000},
           {"mpesa_c2b_payment_uuid":"p1","status":"pending","payer_phone":"0712345678","payer_name":"Wanjiru",
            "reference":"QX12AB","amount_cents":500,"method":"mpesa"}])",
       {cash_with_change, with_payment}},
  };
  for (const auto& c : cases) {
    const auto got = commands::read_tenders(json::parse(c.json));
    // The error text is only evaluated when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

// The expected value for tea_line with a quantity of 1. Fields not set here keep the defaults of
// CartLine, which is how the test checks what the reader fills in for members left out.
CartLine plain_tea() {
  CartLine line;
  line.line_uuid = "l1";
  line.item = {CartLineItem::Catalogue{"i1", std::nullopt, std::nullopt}};
  // Quantities count thousandths, so one piece is 1000.
  line.quantity = pricing::Quantity{1000};
  return line;
}

TEST(ArgumentReaders, CartLinesTakeTheirDefaultsAndEveryQuantityForm) {
  // Works on a fresh copy for each case, so a row names only the field in which it differs from
  // the plain line.
  const auto with = [](auto change) {
    CartLine line = plain_tea();
    change(line);
    return line;
  };
  const auto quantity = [&](std::int64_t thousandths) {
    // The inner lambda copies the number, and with() runs it at once on the new line.
    return with([=](CartLine& l) { l.quantity = pricing::Quantity{thousandths}; });
  };
  // An explicit null is taken as none for amount_cents and discount_reason, unlike for
  // discount_cents, which refuses it. Text and number give the same quantity: "1.5", 1.5 and
  // "1.500" are all 1500. In thousandths, "1.0005" is 1000.5 and becomes 1001, 1.0004 is 1000.4
  // and becomes 1000, and "-0.0005" is -0.5 and becomes -1.
  const struct {
    std::string json;
    CartLine want;
  } cases[] = {
      {tea_line(R"("quantity":1)"), plain_tea()},
      {tea_line(R"("quantity":1,"amount_cents":null,"discount_reason":null)"), plain_tea()},
      {tea_line(R"("quantity":1,"apply_membership":false)"), with([](CartLine& l) { l.apply_membership = false; })},
      {tea_line(R"("quantity":"1.5")"), quantity(1500)},
      {tea_line(R"("quantity":1.5)"), quantity(1500)},
      {tea_line(R"("quantity":"1.500")"), quantity(1500)},
      // Finer than thousandths: rounded half away from zero.
      {tea_line(R"("quantity":"1.0005")"), quantity(1001)},
      {tea_line(R"("quantity":1.0004)"), quantity(1000)},
      {tea_line(R"("quantity":"-0.0005")"), quantity(-1)},
      {cart_with_line(R"({"line_uuid":"l1","item":{"source":"custom","name":"Tea"},"quantity":1})"),
       with([](CartLine& l) { l.item = {CartLineItem::Custom{"Tea", std::nullopt}}; })},
  };
  for (const auto& c : cases) {
    const auto got = commands::read_cart(json::parse(c.json));
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error();
    // Checked before the first line is indexed, since indexing an empty vector is undefined.
    ASSERT_EQ(got->lines.size(), 1u) << c.json;
    EXPECT_EQ(got->lines[0], c.want) << c.json;
  }
}

TEST(ArgumentReaders, CartPiecesReadNullsAsNoneAndFillTheirDefaults) {
  // Returns a value, so it has to use EXPECT: the ASSERT macros only work in functions returning
  // void. After a refusal it hands back an empty Cart. The two checks for a null member would pass
  // on that, but the test has already been marked as failed here.
  const auto read = [](std::string_view member) {
    auto got = commands::read_cart(json::parse(cart_with(member)));
    EXPECT_TRUE(got.has_value()) << member << ": " << (got ? "" : got.error());
    return got.value_or(Cart{});
  };
  // A redemption may be an empty object, as its fields all have defaults. An age check may not,
  // and {} is refused there for its missing confirmed_by_staff_uuid.
  EXPECT_EQ(read(R"("redemptions":[{}])").redemptions, (std::vector<CartRedemption>{CartRedemption{}}));
  EXPECT_EQ(read(R"("birthday_treat":null)").birthday_treat, std::nullopt);
  EXPECT_EQ(read(R"("age_check":null)").age_check, std::nullopt);

  // The text gives only the grant and the kind. The empty description, the missing free line and
  // the empty list of line offs are the defaults the reader has to supply.
  const CartBirthdayTreat percent{"g1", "", {BirthdayTreatKind::PercentOff{10}}, std::nullopt, {}};
  EXPECT_EQ(read(R"("birthday_treat":{"grant_uuid":"g1","kind":{"kind":"percent_off","percent":10}})").birthday_treat,
            percent);
  // Here the description is given and free_line_uuid is an explicit null, which must read the same
  // as leaving it out.
  const CartBirthdayTreat free_item{"g1", "Free cake", {BirthdayTreatKind::FreeItem{}}, std::nullopt, {}};
  EXPECT_EQ(read(R"("birthday_treat":{"grant_uuid":"g1","description":"Free cake","kind":{"kind":"free_item"},)"
                 R"("free_line_uuid":null})")
                .birthday_treat,
            free_item);
}

// Both forms appear in one list, so the form is chosen for each element and not for the list as a
// whole. The array order is line_uuid, quantity, restock.
TEST(ArgumentReaders, ReturnLinesReadAsObjectsOrArraysWithRoundedQuantities) {
  const auto got = commands::read_return_input(
      json::parse(return_with_lines(R"([{"line_uuid":"l1","quantity":1.5,"restock":true},["l2","1.0005",false]])")));
  ASSERT_TRUE(got.has_value()) << got.error();
  // Returns round as cart lines do: 1.5 becomes 1500 and the text "1.0005" becomes 1001.
  const std::vector<ReturnLineInput> want{{"l1", pricing::Quantity{1500}, true}, {"l2", pricing::Quantity{1001}, false}};
  EXPECT_EQ(got->lines, want);
  EXPECT_EQ(got->refund_method, PaymentMethod::Cash);
}

TEST(ArgumentReaders, EnumTextsReadEveryMemberInOrder) {
  // Ties the position of each text to the enumerator with the same number. A permission inserted
  // in the middle of only one of the two lists shifts those after it, and their texts would then
  // read as the wrong permission.
  for (std::size_t i = 0; i < ::json::EnumTexts<Permission>::texts.size(); ++i) {
    // The leading :: is needed because json alone means nlohmann::json in this namespace, not the
    // project's json namespace.
    const auto& text = ::json::EnumTexts<Permission>::texts[i];
    EXPECT_EQ(commands::read_permission(json(text)), static_cast<Permission>(i)) << text;
  }
  // An enum may also be written as an object with the variant as its only key and null as its
  // value. The result is compared directly, so a refusal counts as a mismatch.
  EXPECT_EQ(commands::read_permission(json::parse(R"({"tenant.points.award":null})")), Permission::PointsAward);
  EXPECT_EQ(commands::read_transport_kind(json("windows_spooler")), TransportKind::WindowsSpooler);
  EXPECT_EQ(commands::read_order_type(json("takeaway")), OrderType::Takeaway);
  EXPECT_EQ(commands::read_tender_status(json("pending")), TenderStatus::Pending);
  EXPECT_EQ(commands::read_tax_code(json("E")), pricing::tax::TaxType::E);
  EXPECT_EQ(commands::read_payment_method(json("mpesa_stk")), PaymentMethod::MpesaStk);
}

TEST(ArgumentReaders, ApprovalsReadAsAListInOrder) {
  // The second approval is in array form, where the permission comes before approved_at, although
  // the object text above has it last. Mixing them up would put a number where a permission text
  // is expected.
  const auto got = commands::read_approvals(json::parse("[" + std::string(manager_approval) +
                                                        R"("tenant.pos.cash.pay_out"},)" +
                                                        R"(["a2","m1","Otieno","tenant.points.void",2]])"));
  ASSERT_TRUE(got.has_value()) << got.error();
  // Guards the indexing below, which needs both approvals to be there.
  ASSERT_EQ(got->size(), 2u);
  // The two permissions and uuids differ, so a swapped order would show.
  EXPECT_EQ((*got)[0].permission, Permission::PosCashPayOut);
  EXPECT_EQ((*got)[1].approval_uuid, "a2");
  EXPECT_EQ((*got)[1].approved_at, 2);
}

}  // namespace
}  // namespace arguments_test
