# Lays out what a user gets, in the same shape for the installer and the
# zip: STAGE/korvel.exe, STAGE/web/, STAGE/LICENSE.txt, and writes the list
# of those files for the installer, which installs, logs and removes exactly
# them. Run at build time (cmake -P), because the page folder is copied at
# build time.
#   EXE      the built korvel.exe
#   WEB      the page folder beside korvel.exe
#   LICENSE  the licence text
#   STAGE    the folder to (re)create
#   PLACEHOLDER  the placeholder page, which a download never ships
#   FILE_LIST    the NSIS include to write: KORVEL_FOR_EACH_FILE and
#                KORVEL_FOR_EACH_FOLDER, each inserting a given macro once
#                per path (relative, with backslashes; folders deepest first)
foreach(var EXE WEB LICENSE STAGE PLACEHOLDER FILE_LIST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "stage.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${WEB}/index.html")
  message(FATAL_ERROR "stage.cmake: no page in ${WEB} (index.html is missing)")
endif()
file(SHA256 "${WEB}/index.html" page_hash)
file(SHA256 "${PLACEHOLDER}" placeholder_hash)
if(page_hash STREQUAL placeholder_hash)
  message(FATAL_ERROR "stage.cmake: ${WEB} holds the placeholder page, not the page's bundle; "
                      "run scripts/setup and build the package again")
endif()
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
file(COPY "${EXE}" DESTINATION "${STAGE}")
file(COPY "${LICENSE}" DESTINATION "${STAGE}")
file(COPY "${WEB}/" DESTINATION "${STAGE}/web")

file(GLOB_RECURSE staged RELATIVE "${STAGE}" LIST_DIRECTORIES false "${STAGE}/*")
list(SORT staged)
set(folders)
set(file_lines)
foreach(path IN LISTS staged)
  if(path MATCHES "[\"$`]")
    message(FATAL_ERROR "stage.cmake: ${path}: a file name the installer script cannot quote")
  endif()
  string(REPLACE "/" "\\" windows_path "${path}")
  string(APPEND file_lines "  !insertmacro \${MACRO} \"${windows_path}\"\n")
  get_filename_component(folder "${path}" DIRECTORY)
  while(folder)
    list(APPEND folders "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES folders)
# Deepest first: a folder is removed only once the folders inside it are.
list(SORT folders ORDER DESCENDING)
set(folder_lines)
foreach(folder IN LISTS folders)
  string(REPLACE "/" "\\" windows_folder "${folder}")
  string(APPEND folder_lines "  !insertmacro \${MACRO} \"${windows_folder}\"\n")
endforeach()
file(WRITE "${FILE_LIST}" "; Written by stage.cmake: the files of the package, below the install folder.
!macro KORVEL_FOR_EACH_FILE MACRO
${file_lines}!macroend
!macro KORVEL_FOR_EACH_FOLDER MACRO
${folder_lines}!macroend
")
