#pragma once
// Whether a signed-in staff member holds a permission.
#include "records/permission.hpp"
#include "records/staff_session.hpp"

namespace auth {

// True when the session's permission set holds the permission's text (exact bytes).
bool has_permission(const Session& session, Permission permission);

}  // namespace auth
