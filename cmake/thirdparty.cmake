# nlohmann/json is header-only. Debian installs it under /usr/include, which the
# cross compiler must not search as a whole (it holds glibc's headers), so the
# one folder it needs is linked into the build tree and searched from there.
set(KORVEL_NLOHMANN_DIR "/usr/include/nlohmann" CACHE PATH "Folder holding nlohmann/json.hpp")
if(NOT EXISTS ${KORVEL_NLOHMANN_DIR}/json.hpp)
  message(FATAL_ERROR "nlohmann/json not found in ${KORVEL_NLOHMANN_DIR}; run scripts/setup")
endif()
set(KORVEL_THIRDPARTY_INCLUDE ${CMAKE_BINARY_DIR}/thirdparty/include)
file(MAKE_DIRECTORY ${KORVEL_THIRDPARTY_INCLUDE})
if(NOT EXISTS ${KORVEL_THIRDPARTY_INCLUDE}/nlohmann)
  file(CREATE_LINK ${KORVEL_NLOHMANN_DIR} ${KORVEL_THIRDPARTY_INCLUDE}/nlohmann SYMBOLIC)
endif()
add_library(korvel_thirdparty INTERFACE)
target_include_directories(korvel_thirdparty SYSTEM INTERFACE ${KORVEL_THIRDPARTY_INCLUDE})
