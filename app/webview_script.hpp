#pragma once
// The script put into every page before its own: the page's way to call the shell and hear its events.
//   vorlekShell.invoke(key, args) -> promise of the answer; rejects with the refusal (an object with
//     "code", "message" and "detail", or a plain text), or with the web view's own error when the call
//     found no shell
//   vorlekShell.listen(event, handler) -> promise of the function that stops the listening; the
//     handler gets each payload
//   vorlekShell.pictureAddress(path) -> the address the page loads a local picture file by
// It also tells the shell whether the page holds text typed into a field (see typed_handler_name), and lets
// the web view free the animations the page has done with.
#include <string_view>

namespace app {

// The name of the message handler the script posts calls to.
inline constexpr std::string_view message_handler_name = "vorlek";

// The name of the message handler the script tells, true or false, whether the page holds text typed into a
// field and not yet taken away from it (by the page, or by the field going): what a new page would not have.
inline constexpr std::string_view typed_handler_name = "vorlekTyped";

// The global function the shell calls with an event's name and payload.
inline constexpr std::string_view dispatch_function = "__vorlekDispatch";

std::string_view page_script();

}  // namespace app
