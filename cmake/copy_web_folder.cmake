# Run at build time: puts the page beside the program as web/. The bundle
# web/dist/ when it has been built, else the placeholder page folder when
# there is one; else no folder, and the program serves its own small page.
# Copied afresh every time, so a file removed from the bundle goes too.
file(REMOVE_RECURSE "${DEST}")
if(EXISTS "${SOURCE_DIR}/web/dist/index.html")
  file(COPY "${SOURCE_DIR}/web/dist/" DESTINATION "${DEST}")
elseif(EXISTS "${SOURCE_DIR}/resources/web-placeholder/index.html")
  file(COPY "${SOURCE_DIR}/resources/web-placeholder/" DESTINATION "${DEST}")
endif()
