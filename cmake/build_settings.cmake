# Settings of the till program fixed when it is built, written to generated/app/build_settings.hpp.
set(VORLEK_REPORT_ORIGINS "" CACHE STRING
    "Error-report origins the pages may connect to, space separated (e.g. https://*.reports.example)")
set(VORLEK_UPDATE_SERVER "" CACHE STRING "HTTPS address of the update server (scheme and host); no updates when empty")
set(VORLEK_UPDATE_PUBLIC_KEY "" CACHE STRING "Base64 minisign public key that updates must be signed with")
option(VORLEK_LOOPBACK_ONLY "Keep every printer and hub search, and the hub in the till, on 127.0.0.1 (the demo's build)"
       OFF)
if(VORLEK_LOOPBACK_ONLY)
  set(VORLEK_LOOPBACK_ONLY_VALUE true)
else()
  set(VORLEK_LOOPBACK_ONLY_VALUE false)
endif()
# The frontend shows its package's version: it must be this build's.
file(READ ${PROJECT_SOURCE_DIR}/frontend/package.json frontend_package)
string(JSON frontend_version GET "${frontend_package}" version)
if(NOT frontend_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "frontend/package.json has version ${frontend_version}, the build ${PROJECT_VERSION}: "
                      "run `npm version --no-git-tag-version ${PROJECT_VERSION}` in frontend/")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.hpp.in ${PROJECT_BINARY_DIR}/generated/app/build_settings.hpp
               @ONLY)
