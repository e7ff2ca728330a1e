/*
 * Gives tests temporary folders and environment variables that last as long as the objects holding
 * them, and combines both to redirect the platform folders.
 */
#include "tests/support/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace testing_support {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorlek-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so `tmpl` holds the real path
  // afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so they can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Done before the iterator moves on, since it enters this folder next.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // Copied before setenv can overwrite it; none means the variable was unset.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// dir_ is declared first, so its path exists here and outlives the variables.
IsolatedFolders::IsolatedFolders()
    : local_("VORLEK_LOCAL_APP_DATA", (dir_.path() / "local").string()),
      config_("VORLEK_USER_CONFIG", (dir_.path() / "config").string()),
      program_("VORLEK_PROGRAM_DATA", (dir_.path() / "program-data").string()) {}

}  // namespace testing_support
