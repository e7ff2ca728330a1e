#pragma once
// Handler of the item pictures: which items have a kept picture file, with the images folder opened to
// the window's picture scheme first.
#include <map>
#include <string>

#include "commands/call.hpp"

namespace commands {

// No arguments: {item uuid: full path of its picture file}, keys ascending. "pictures_not_allowed" when
// the images folder cannot be entered among the picture folders.
void item_images(Call call);

// The answer's JSON text.
std::string item_images_json(const std::map<std::string, std::string>& images);

}  // namespace commands
