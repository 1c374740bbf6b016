# Run at build time (cmake -P): bundles the page into web/dist/ through its
# npm script, then touches STAMP.
#   PAGE_DIR  the page's folder (web/)
#   NPM       npm, or empty / *-NOTFOUND when the configure step found none
#   REQUIRED  ON: a bundle that cannot be built fails the build
#   STAMP     the file that tells the build the bundle is current
set(how_to_get_it "run scripts/setup (it installs Node and the page's npm packages), then build again; \
or by hand: npm --prefix web ci && npm --prefix web run build")

set(missing "")
if(NOT NPM OR NOT EXISTS "${NPM}")
  set(missing "npm was not found")
elseif(NOT EXISTS "${PAGE_DIR}/node_modules/.bin/esbuild" OR NOT EXISTS "${PAGE_DIR}/node_modules/.bin/tsc")
  set(missing "the page's npm packages are not installed in web/node_modules")
endif()

if(missing)
  file(REMOVE "${STAMP}")
  if(REQUIRED)
    message(FATAL_ERROR "The page's bundle cannot be built (${missing}), and this build must ship it: "
                        "${how_to_get_it}")
  endif()
  if(EXISTS "${PAGE_DIR}/dist/index.html")
    message(WARNING "The page's bundle cannot be built (${missing}): this build ships the bundle already in "
                    "web/dist/, which may be out of date. To bring it up to date, ${how_to_get_it}")
  else()
    message(WARNING "The page's bundle cannot be built (${missing}): this build ships the placeholder page. "
                    "To get the real page, ${how_to_get_it}")
  endif()
  return()
endif()

execute_process(COMMAND "${NPM}" --prefix "${PAGE_DIR}" run build RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS "${PAGE_DIR}/dist/index.html")
  file(REMOVE "${STAMP}")
  message(FATAL_ERROR "The page's bundle failed to build (npm --prefix web run build: ${result}); "
                      "the lines above say why")
endif()
file(TOUCH "${STAMP}")
