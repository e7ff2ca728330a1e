#pragma once
// The till program's configuration, fixed when it is built: product, window, page policy, updater.

#include <string>
#include <string_view>

#include "app/build_settings.hpp"

namespace app {

class AssetTable;

struct ProductInfo {
  std::string_view name = "Vorlek POS";
  std::string_view program = "vorlek-till";
  std::string_view version = build_settings::version;
  // Names the shell's per-user application-data directory.
  std::string_view identifier = "ke.vorlek.till";
  std::string_view package = "vorlek_till";
};

// The one window, sizes in logical pixels.
struct WindowSettings {
  std::string_view label = "main";
  std::string_view page = "index.html";
  std::string_view title = "Vorlek POS";
  int width = 1366;
  int height = 768;
  int min_width = 1024;
  int min_height = 700;
  bool centred = true;
  bool fullscreen = true;
  bool always_on_top = false;
  bool resizable = true;
  bool maximisable = true;
  bool minimisable = true;
  bool closable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
  bool maximised = false;
  bool transparent = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys = false;
};

struct UpdaterSettings {
  // The update check's address, "{{target}}", "{{arch}}" and "{{current_version}}" to be filled in; empty when
  // the build names no update server.
  std::string endpoint;
  // Base64 minisign public key every update must verify with; empty when the build names none (nothing
  // verifies then).
  std::string_view public_key;
};

struct AppContext {
  ProductInfo product;
  WindowSettings window;
  // The policy of the root document (the pages' scripts included).
  std::string content_security_policy;
  UpdaterSettings updater;
  const AssetTable* assets = nullptr;
};

// Made once, on first call.
const AppContext& context();

}  // namespace app
