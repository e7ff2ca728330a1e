# Builds frontend/ with Vite into <build>/frontend/dist and packs the output with vorlek_asset_packer into
# a generated source defining app::embedded_assets() and app::embedded_script_hashes().
# Sets VORLEK_PAGES_SOURCE (the generated source) and VORLEK_FRONTEND_DIST (the output folder).
find_program(NODE_PROGRAM node REQUIRED)
set(frontend ${PROJECT_SOURCE_DIR}/frontend)
set(VORLEK_FRONTEND_DIST ${PROJECT_BINARY_DIR}/frontend/dist CACHE INTERNAL "The frontend's build output")
set(VORLEK_PAGES_SOURCE ${PROJECT_BINARY_DIR}/generated/app_pages_packed.cpp)
set(frontend_stamp ${PROJECT_BINARY_DIR}/frontend/dist.stamp)

if(NOT EXISTS ${frontend}/node_modules/vite/bin/vite.js)
  message(WARNING "frontend/node_modules is missing: run scripts/setup before building the till program")
endif()

set(VORLEK_DEFAULT_SERVER "$ENV{VITE_VORLEK_DEFAULT_SERVER}" CACHE STRING
    "Back office address the till's setup starts with (https://.../api/v1); the product's own when empty")
# The pages are built again when the address changes.
set(frontend_settings ${PROJECT_BINARY_DIR}/frontend/settings.txt)
file(CONFIGURE OUTPUT ${frontend_settings} CONTENT "VITE_VORLEK_DEFAULT_SERVER=${VORLEK_DEFAULT_SERVER}\n")

file(GLOB_RECURSE frontend_inputs CONFIGURE_DEPENDS ${frontend}/src/* ${frontend}/public/*)
list(APPEND frontend_inputs ${frontend}/index.html ${frontend}/package.json ${frontend}/package-lock.json
     ${frontend}/vite.config.ts ${frontend}/tsconfig.json ${frontend_settings})

add_custom_command(OUTPUT ${frontend_stamp}
  COMMAND ${CMAKE_COMMAND} -E env VITE_VORLEK_DEFAULT_SERVER=${VORLEK_DEFAULT_SERVER}
          ${NODE_PROGRAM} ${frontend}/node_modules/vite/bin/vite.js build
          --outDir ${VORLEK_FRONTEND_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${frontend_stamp}
  WORKING_DIRECTORY ${frontend}
  DEPENDS ${frontend_inputs}
  COMMENT "Building the frontend"
  VERBATIM)

add_custom_command(OUTPUT ${VORLEK_PAGES_SOURCE}
  COMMAND vorlek_asset_packer ${VORLEK_FRONTEND_DIST} ${VORLEK_PAGES_SOURCE}
  DEPENDS vorlek_asset_packer ${frontend_stamp}
  COMMENT "Packing the frontend into the program"
  VERBATIM)
set_source_files_properties(${VORLEK_PAGES_SOURCE} PROPERTIES GENERATED ON SKIP_UNITY_BUILD_INCLUSION ON)

# Its own target, so that the pages can be built alone (they need none of the program's libraries).
add_custom_target(vorlek_pages DEPENDS ${VORLEK_PAGES_SOURCE})
