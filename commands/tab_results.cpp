#include "commands/tab_results.hpp"

namespace commands {

std::string reply_tab(const TabView& view) { return view.serialize(); }

}  // namespace commands
