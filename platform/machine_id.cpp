/*
 * Picks the machine id's path and returns the file's bytes as a string, with an empty variable
 * counting as unset.
 */
#include "platform/machine_id.hpp"

#include <cerrno>
#include <cstdlib>

#include "platform/files.hpp"

namespace platform::machine_id {

std::filesystem::path file() {
  const char* v = std::getenv("VORLEK_MACHINE_ID_FILE");
  if (v != nullptr && v[0] != '\0') return v;
  return "/etc/machine-id";
}

std::expected<std::string, IoError> read_raw() {
  auto bytes = files::read_file(file());
  if (!bytes) return std::unexpected(bytes.error());
  // read_file reports a missing file as an empty optional; callers here get it as an ENOENT
  // failure.
  if (!*bytes) return std::unexpected(IoError::from_errno(ENOENT));
  return std::string((*bytes)->begin(), (*bytes)->end());
}

}  // namespace platform::machine_id
