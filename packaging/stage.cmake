# Lays out what a user gets, in the same shape for the installer and the
# zip: STAGE/korvel.exe, STAGE/web/, STAGE/LICENSE.txt. Run at build time
# (cmake -P), because the page folder is copied at build time.
#   EXE      the built korvel.exe
#   WEB      the page folder beside korvel.exe
#   LICENSE  the licence text
#   STAGE    the folder to (re)create
foreach(var EXE WEB LICENSE STAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "stage.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${WEB}/index.html")
  message(FATAL_ERROR "stage.cmake: no page in ${WEB} (index.html is missing)")
endif()
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
file(COPY "${EXE}" DESTINATION "${STAGE}")
file(COPY "${LICENSE}" DESTINATION "${STAGE}")
file(COPY "${WEB}/" DESTINATION "${STAGE}/web")
