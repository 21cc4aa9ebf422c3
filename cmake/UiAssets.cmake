# The front end: Vite builds ui/ into the build folder, embed_assets compresses
# every built file with Brotli into a generated source, and the executable
# links that (vantoli_ui_assets). Tests never need it: they serve their own
# small asset tables.
find_program(NPM_EXECUTABLE npm)
find_program(NODE_EXECUTABLE NAMES node nodejs)
if(NOT NPM_EXECUTABLE OR NOT NODE_EXECUTABLE)
  message(FATAL_ERROR "Node.js and npm are needed to build the front end: run scripts/install-deps.")
endif()
set(UI_DIR ${PROJECT_SOURCE_DIR}/ui)
if(NOT EXISTS ${UI_DIR}/node_modules/.bin/vite)
  message(FATAL_ERROR "The front end's npm packages are missing (ui/node_modules): run scripts/install-deps.")
endif()

file(GLOB_RECURSE UI_INPUTS CONFIGURE_DEPENDS ${UI_DIR}/src/* ${UI_DIR}/public/*)
list(APPEND UI_INPUTS ${UI_DIR}/index.html ${UI_DIR}/package.json ${UI_DIR}/package-lock.json
     ${UI_DIR}/vite.config.ts ${UI_DIR}/tsconfig.json)
# VANTOLI_UI_DIST names a front end another build tree has built (its ui-dist
# folder, with ui-dist.stamp beside it): the sanitizer tree embeds that one
# instead of running Vite again, since the page is the same in both.
set(VANTOLI_UI_DIST "" CACHE PATH "A front end already built by another build tree, to embed instead of building it")
if(VANTOLI_UI_DIST)
  set(UI_DIST ${VANTOLI_UI_DIST})
  set(UI_STAMP ${VANTOLI_UI_DIST}.stamp)
else()
  set(UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
  set(UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
  add_custom_command(
    OUTPUT ${UI_STAMP}
    COMMAND ${NPM_EXECUTABLE} run --silent build -- --outDir ${UI_DIST} --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP}
    WORKING_DIRECTORY ${UI_DIR}
    DEPENDS ${UI_INPUTS}
    COMMENT "Building the front end with Vite"
    VERBATIM)
  add_custom_target(vantoli_ui_dist DEPENDS ${UI_STAMP})
endif()

# The packing code is a library so that tests can check it.
add_library(vantoli_asset_packing STATIC ${PROJECT_SOURCE_DIR}/tools/embed_assets/asset_packing.cpp)
target_include_directories(vantoli_asset_packing PUBLIC ${PROJECT_SOURCE_DIR}/tools ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vantoli_asset_packing PUBLIC PkgConfig::BROTLI PkgConfig::SODIUM fmt::fmt)

add_executable(embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets/main.cpp ${PROJECT_SOURCE_DIR}/src/base/error.cpp)
target_link_libraries(embed_assets PRIVATE vantoli_asset_packing)

set(UI_ASSETS_SOURCE ${CMAKE_BINARY_DIR}/generated/ui_assets.cpp)
add_custom_command(
  OUTPUT ${UI_ASSETS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_assets ${UI_DIST} ${UI_ASSETS_SOURCE}
  DEPENDS ${UI_STAMP} embed_assets
  COMMENT "Embedding the front end"
  VERBATIM)
add_library(vantoli_ui_assets STATIC ${UI_ASSETS_SOURCE})
target_include_directories(vantoli_ui_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vantoli PRIVATE vantoli_ui_assets)
