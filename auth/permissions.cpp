/*
 * Looks up a permission in a session's set by its text.
 */
#include "auth/permissions.hpp"

#include <string>

namespace auth {

bool has_permission(const Session& session, Permission permission) {
  return session.permissions.contains(std::string(permission_text(permission)));
}

}  // namespace auth
