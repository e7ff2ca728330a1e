/*
 * Answers with the items' picture paths, entering their folder among the allowed ones first, so
 * that the window may already load a picture when its path arrives.
 */
#include "commands/picture_commands.hpp"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/picture_folders.hpp"
#include "records/try.hpp"
#include "till/image_ops.hpp"

namespace commands {

namespace {

// The map, or the refusal to open its folder.
struct ImagesAnswer {
  // Carried inside a successful result because the task's error type is PosError, which a
  // CommandError is not; the reply step then turns it into the refusal.
  std::optional<CommandError> refused;
  std::map<std::string, std::string> images;
};

}  // namespace

std::string item_images_json(const std::map<std::string, std::string>& images) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [item, path] : images) out[item] = path;
  // Bytes that are not valid UTF-8, possible in a file path, are replaced here; nlohmann's default
  // handling would throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void item_images(Call call) {
  // Taken before the call is moved away. The folders outlast the task that uses this pointer.
  PictureFolders* folders = &call.picture_folders();
  std::move(call).run_on_core(
      [folders](till::Till& till) -> std::expected<ImagesAnswer, errors::PosError> {
        VORLEK_TRY(const auto folder, image_ops::images_folder(till));
        if (auto allowed = folders->allow(folder); !allowed)
          return ImagesAnswer{CommandError{"pictures_not_allowed", std::move(allowed.error()), nullptr}, {}};
        VORLEK_TRY(auto images, image_ops::item_images(till));
        return ImagesAnswer{std::nullopt, std::move(images)};
      },
      [](const ImagesAnswer& answer) -> std::expected<std::string, nlohmann::json> {
        if (answer.refused) return std::unexpected(answer.refused->to_json());
        return item_images_json(answer.images);
      });
}

}  // namespace commands
