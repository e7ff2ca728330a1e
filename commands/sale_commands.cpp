// Sale screens: the commands whose handlers are built, one line each.
#include "commands/catalogue_commands.hpp"
#include "commands/registry.hpp"
#include "commands/scan_commands.hpp"

namespace commands {

void add_sale_commands(Registry& registry) {
  registry.add("categories", categories);
  registry.add("category_items", category_items);
  registry.add("all_items", all_items);
  registry.add("quick_keys", quick_keys);
  registry.add("item_options", item_options);
  registry.add("search_catalogue", search_catalogue);
  registry.add("classify_input", classify_input);
  registry.add("lookup_code", lookup_code);
}

}  // namespace commands
