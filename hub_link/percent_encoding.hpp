#pragma once
// Texts put into a hub request's path or query.
#include <string>
#include <string_view>

namespace hub_link {

// Every byte but RFC 3986's unreserved characters (letters, digits, "-", ".", "_", "~") as "%" and two
// upper-case hex digits: a uuid stays as it is, and no text can add a path segment or a query.
std::string percent_encode(std::string_view text);

}  // namespace hub_link
