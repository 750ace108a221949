# Build settings shared by every target of the project.
include(GenerateExportHeader)

set(QRB_WARNING_FLAGS -Wall -Wextra -Wpedantic)
if(QRB_WERROR)
  list(APPEND QRB_WARNING_FLAGS -Werror)
endif()

# Sanitizer flags go into the global flags (not only target options) so that the
# package test can hand the same flags to the throwaway consumer project.
if(QRB_SANITIZE)
  string(REPLACE "," ";" _qrb_sanitizers "${QRB_SANITIZE}")
  foreach(_s IN LISTS _qrb_sanitizers)
    if(NOT _s MATCHES "^(address|undefined|thread|leak)$")
      message(FATAL_ERROR "Unknown sanitizer '${_s}' in QRB_SANITIZE")
    endif()
  endforeach()
  set(_qrb_san_flags "-fsanitize=${QRB_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all")
  string(APPEND CMAKE_CXX_FLAGS " ${_qrb_san_flags}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -fsanitize=${QRB_SANITIZE}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " -fsanitize=${QRB_SANITIZE}")
endif()

# qrb_add_library(<name> ALIAS <alias> SOURCES ... [INCLUDE_DIR dir] [DEPENDS ...])
# A shared library with its own include/ directory, hidden visibility and a
# generated <name>/<name>Export.h that defines <NAME>_EXPORT.
function(qrb_add_library name)
  cmake_parse_arguments(ARG "" "ALIAS;INCLUDE_DIR" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  if(NOT ARG_INCLUDE_DIR)
    set(ARG_INCLUDE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  add_library(QRB::${ARG_ALIAS} ALIAS ${name})
  set_target_properties(${name} PROPERTIES EXPORT_NAME ${ARG_ALIAS}
                                           VERSION ${PROJECT_VERSION}
                                           SOVERSION ${PROJECT_VERSION_MAJOR})
  string(TOUPPER ${name} _upper)
  generate_export_header(${name}
    BASE_NAME ${name}
    EXPORT_MACRO_NAME ${_upper}_EXPORT
    EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/generated/${name}/${name}Export.h)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${ARG_INCLUDE_DIR}>
    $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/generated>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_options(${name} PRIVATE ${QRB_WARNING_FLAGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY QRB_LIBRARIES ${name})
  set_property(GLOBAL APPEND PROPERTY QRB_INCLUDE_DIRS
    ${ARG_INCLUDE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/generated)
endfunction()
