# The page beside the programs. The build bundles it through the page's own
# npm script (npm --prefix web run build, into web/dist/) whenever one of its
# sources, its bundler configuration or the project's version changes, and
# every target that puts web/ beside a program depends on that step.
#
# KORVEL_REQUIRE_PAGE, on by default in Release builds: a bundle that cannot
# be built fails the build, so no release ever ships without the page. Off,
# a machine without npm or without the page's npm packages gets the
# placeholder page and a warning that names the commands to get the real
# one. A bundle that fails to build (a type error, say) fails either way.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(korvel_require_page_default ON)
else()
  set(korvel_require_page_default OFF)
endif()
option(KORVEL_REQUIRE_PAGE "Fail the build when the page bundle cannot be built" ${korvel_require_page_default})

find_program(KORVEL_NPM npm)
set(KORVEL_PAGE_DIR ${CMAKE_SOURCE_DIR}/web)
file(GLOB_RECURSE KORVEL_PAGE_SOURCES CONFIGURE_DEPENDS ${KORVEL_PAGE_DIR}/src/*)
file(GLOB KORVEL_PAGE_CONFIG CONFIGURE_DEPENDS ${KORVEL_PAGE_DIR}/*.mjs ${KORVEL_PAGE_DIR}/package.json
     ${KORVEL_PAGE_DIR}/package-lock.json ${KORVEL_PAGE_DIR}/tsconfig.json)
set(KORVEL_PAGE_STAMP ${CMAKE_BINARY_DIR}/page-bundle.stamp)

# The bundle's index.html is an output too, so a web/dist/ removed since the
# last build is built again rather than silently replaced by the placeholder.
add_custom_command(
  OUTPUT ${KORVEL_PAGE_STAMP} ${KORVEL_PAGE_DIR}/dist/index.html
  COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${KORVEL_PAGE_DIR} -DNPM=${KORVEL_NPM} -DREQUIRED=${KORVEL_REQUIRE_PAGE}
          -DSTAMP=${KORVEL_PAGE_STAMP} -P ${CMAKE_SOURCE_DIR}/cmake/build_page.cmake
  DEPENDS ${KORVEL_PAGE_SOURCES} ${KORVEL_PAGE_CONFIG} ${CMAKE_SOURCE_DIR}/CMakeLists.txt
          ${CMAKE_SOURCE_DIR}/cmake/build_page.cmake
  COMMENT "Bundling the page (npm --prefix web run build)"
  VERBATIM)
add_custom_target(korvel_page_bundle DEPENDS ${KORVEL_PAGE_STAMP})

# korvel_add_web_folder(TARGET COMMENT): a target, built with everything, that
# puts the page beside the programs as web/.
function(korvel_add_web_folder target comment)
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DDEST=${CMAKE_BINARY_DIR}/web
            -P ${CMAKE_SOURCE_DIR}/cmake/copy_web_folder.cmake
    COMMENT "${comment}")
  add_dependencies(${target} korvel_page_bundle)
endfunction()
