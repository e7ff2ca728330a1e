/*
 * Checks how core errors and the command layer's own errors turn into the code, message and detail
 * a caller receives, and which server addresses are accepted. Expected rejections are compared as
 * whole JSON text, and a refused address must yield the same error object that the form tests
 * check.
 */
#include "commands/command_error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "commands/server_address.hpp"
#include "core/errors.hpp"
#include "records/pricing_error.hpp"

namespace command_error_test {

namespace {

namespace k = errors::kinds;
using commands::CommandError;

struct FromCoreCase {
  errors::PosError error;
  std::string code;
  std::string rejection;  // the written rejection, message left out as "<m>"
};

TEST(CommandErrorForm, CarriesTheCoreErrorsCodeMessageAndFieldsInSortedObjects) {
  // The outer code is the most specific one known: a printer fault answers "paper_out" and a
  // pricing fault "empty_cart", with the broader kind kept in detail.error. Plain kinds such as
  // wrong_pin use the same word in both places.
  const FromCoreCase cases[] = {
      {k::WrongPin{2}, "wrong_pin", R"({"code":"wrong_pin","detail":{"attempts_left":2,"error":"wrong_pin"},"message":<m>})"},
      {k::Print{"paper_out", "the printer is out of paper"}, "paper_out",
       R"({"code":"paper_out","detail":{"code":"paper_out","detail":"the printer is out of paper","error":"print"},"message":<m>})"},
      {k::Pricing{pricing::PricingError{pricing::perr::EmptyCart{}}}, "empty_cart",
       R"({"code":"empty_cart","detail":{"code":"empty_cart","error":"pricing"},"message":<m>})"},
      {k::Pricing{pricing::PricingError{pricing::perr::TenderMethodInvalid{0}}}, "tender_method_invalid",
       R"({"code":"tender_method_invalid","detail":{"code":"tender_method_invalid","error":"pricing","tender_index":0},"message":<m>})"},
      {k::NoOpenShift{}, "no_open_shift", R"({"code":"no_open_shift","detail":{"error":"no_open_shift"},"message":<m>})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string message = c.error.message();
    const CommandError error = CommandError::from_pos_error(c.error);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, message);
    std::string expected = c.rejection;
    // The message is put in through dump(), which adds the quotes and escapes it as JSON, so the
    // table need not repeat any wording.
    expected.replace(expected.find("<m>"), 3, nlohmann::json(message).dump());
    EXPECT_EQ(error.to_json().dump(), expected);
  }
  EXPECT_TRUE(CommandError::from_pos_error(k::Pricing{pricing::PricingError{pricing::perr::EmptyCart{}}})
                  .message.starts_with("pricing: "));
}

TEST(CommandErrorForm, LayerOwnCodesHaveANullDetailWrittenInPlace) {
  // The detail key is still written, as null, when there is nothing to tell.
  EXPECT_EQ(CommandError::task_failed("the task broke off").to_json().dump(),
            R"({"code":"task_failed","detail":null,"message":"the task broke off"})");
  EXPECT_EQ(CommandError::server_address_insecure().to_json().dump(),
            R"({"code":"server_address_insecure","detail":null,)"
            R"("message":"the server address must start with https://"})");
}

TEST(CommandErrorForm, CopiesAreIndependent) {
  CommandError original = CommandError::from_pos_error(k::WrongPin{2});
  CommandError copy = original;
  // Changing the original's detail must leave the copy at 2; a shared detail would show 1.
  original.detail["attempts_left"] = 1;
  EXPECT_EQ(copy.detail["attempts_left"], 2);
}

TEST(ServerAddressCheck, OnlyAnHttpsStartPassesAfterTrimming) {
  struct Case {
    std::string address;
    bool accepted;
  };
  const Case cases[] = {
      {"https://bo.example.co.ke", true},
      {"  HTTPS://BO.EXAMPLE.CO.KE/api \t\n", true},
      {"\u00a0\u2003HttpS://x\u3000", true},
      {"https://", true},
      {"http://bo.example.co.ke", false},
      {"", false},
      {"   \t ", false},
      {"https:/", false},
      {"ftp://https://x", false},
      {"\u00a0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto checked = commands::check_server_address(c.address);
    EXPECT_EQ(checked.has_value(), c.accepted);
    // error() may only be read when there is no value, so accepted addresses skip this check.
    if (!checked) {
      EXPECT_EQ(checked.error(), CommandError::server_address_insecure());
    }
  }
}

}  // namespace

}  // namespace command_error_test
