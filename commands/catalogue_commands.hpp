#pragma once
// Handlers of the sale screen's catalogue reads: the category tree, the item grids, the quick keys, one
// item's sale options and the search. None takes a session or writes anything.
#include "commands/call.hpp"

namespace commands {

void categories(Call call);
// "categoryUuid": absent, null and "" all list the items filed under no category.
void category_items(Call call);
void all_items(Call call);
// "layoutUuid": absent or null chooses the branch's layout.
void quick_keys(Call call);
void item_options(Call call);
// "query" and "limit" (an unsigned 32-bit count, held to 1..200 by the core).
void search_catalogue(Call call);

}  // namespace commands
