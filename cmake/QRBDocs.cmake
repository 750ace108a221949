# `docs`: the HTML reference of the public headers (docs/Doxyfile.in), built
# only on request (`make docs`), into <build>/docs/html.
find_program(QRB_DOXYGEN doxygen)
if(QRB_DOXYGEN)
  set(QRB_DOCS_DIR ${PROJECT_BINARY_DIR}/docs)
  configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${QRB_DOCS_DIR}/Doxyfile @ONLY)
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/README.md
            -DOUT=${QRB_DOCS_DIR}/mainpage.md -P ${PROJECT_SOURCE_DIR}/docs/MainPage.cmake
    COMMAND ${QRB_DOXYGEN} ${QRB_DOCS_DIR}/Doxyfile
    WORKING_DIRECTORY ${QRB_DOCS_DIR}
    COMMENT "Building the API reference in ${QRB_DOCS_DIR}/html"
    VERBATIM)
endif()
