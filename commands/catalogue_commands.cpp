/*
 * Answers the catalogue reads by handing one closure to the till core and one writer that turns
 * its result into JSON text. Handlers with arguments read them first, because run_on_core consumes
 * the call. A failed read ends the handler before any core work is asked for. The three item lists
 * share one writer, so their replies keep the same form.
 */
#include "commands/catalogue_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/catalogue_views.hpp"
#include "commands/sale_results.hpp"
#include "records/catalogue_view_records.hpp"
#include "selling/catalogue_commands.hpp"

namespace commands {

namespace {

// Takes the list by non-const reference and moves it out, so the caller's vector must not be read
// once the reply is written.
std::string write_catalogue_items(std::vector<CatalogueListItem>& items) { return reply_catalogue_items(std::move(items)); }

}  // namespace

void categories(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::categories(till); },
                              [](const std::vector<CategoryEntry>& entries) { return json::to_text(entries); });
}

void category_items(Call call) {
  auto category = call.optional_arg<std::string>("categoryUuid");
  // Tests only whether the read succeeded. A missing category is a successful read whose inner
  // optional is empty, and that one goes on to the core.
  if (!category) return;
  std::move(call).run_on_core(
      [category = std::move(*category)](till::Till& till) { return screen_ops::category_items(till, category); },
      write_catalogue_items);
}

void all_items(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::all_items(till); }, write_catalogue_items);
}

void quick_keys(Call call) {
  auto layout = call.optional_arg<std::string>("layoutUuid");
  if (!layout) return;
  std::move(call).run_on_core(
      [layout = std::move(*layout)](till::Till& till) { return catalogue_ops::quick_keys(till, layout); },
      [](const catalogue_ops::QuickKeyLayout& grid) { return grid.to_json(); });
}

void item_options(Call call) {
  auto item = call.arg<std::string>("itemUuid");
  if (!item) return;
  std::move(call).run_on_core(
      [item = std::move(*item)](till::Till& till) { return screen_ops::item_options(till, item); },
      [](const ItemOptions& options) { return json::to_text(options); });
}

void search_catalogue(Call call) {
  auto query = call.arg<std::string>("query");
  if (!query) return;
  auto limit = call.arg<std::uint32_t>("limit");
  if (!limit) return;
  std::move(call).run_on_core(
      [query = std::move(*query), limit = *limit](till::Till& till) {
        return catalogue_ops::search_catalogue(till, query, limit);
      },
      write_catalogue_items);
}

}  // namespace commands
