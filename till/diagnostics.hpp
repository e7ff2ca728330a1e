#pragma once
// The diagnostics bundle a manager hands to support: recent log files, a summary of the local database and a
// description of the machine, in one zip file. Never changes the database.
#include <expected>
#include <filesystem>

#include "core/errors.hpp"
#include "core/till_gate.hpp"

struct zip;

namespace maintenance {

// Writes "vorlek-till-diagnostics-<UTC %Y%m%d-%H%M%S>.zip" into the folder (created with its parents) and
// answers its path. A failure after the file was created leaves the partial file. A file that could not be
// made, read or written answers io (or disk_full) naming it.
std::expected<std::filesystem::path, errors::PosError> diagnostics_bundle(till::Till& till,
                                                                         const std::filesystem::path& destination);

// archive with libzip's text for an archive that could not be finished.
errors::PosError zip_error(::zip* archive);

}  // namespace maintenance
