#pragma once
// The answer of the commands that change a restaurant bill: the bill's view.
#include <string>

#include "records/tab_views.hpp"

namespace commands {

std::string reply_tab(const TabView& view);

}  // namespace commands
