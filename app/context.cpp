/*
 * Builds the configuration on the first call of context() and returns that same object from then
 * on, so references to it stay valid.
 */
#include "app/context.hpp"

#include "app/assets.hpp"
#include "app/build_settings.hpp"
#include "app/csp.hpp"

namespace app {

namespace {

AppContext make_app_context() {
  AppContext made;
  const auto& assets = AssetTable::embedded();
  made.assets = &assets;
  made.content_security_policy = content_security_policy(assets.script_hashes(root_document));
  const std::string_view server = build_settings::update_server;
  // Without a server the endpoint stays empty instead of becoming a path with no host.
  if (!server.empty())
    made.updater.endpoint = std::string(server) + "/api/v1/pos/app-updates/{{target}}/{{arch}}/{{current_version}}";
  made.updater.public_key = build_settings::update_public_key;
  return made;
}

}  // namespace

const AppContext& context() {
  static const AppContext made = make_app_context();
  return made;
}

}  // namespace app
