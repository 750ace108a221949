# Build settings shared by every target of the project.
include(GenerateExportHeader)

# -Wformat=2: every printf-style call of the project (log entries through put,
# texts through formatText) has a literal format that the compiler checks.
set(QRB_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wformat=2)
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

# Shared unless the build (or, for a subproject, the parent) says
# BUILD_SHARED_LIBS=OFF. Not add_library's own default: that would make a
# parent that never set BUILD_SHARED_LIBS get static libraries.
if(DEFINED BUILD_SHARED_LIBS AND NOT BUILD_SHARED_LIBS)
  set(QRB_LIBRARY_TYPE STATIC)
else()
  set(QRB_LIBRARY_TYPE SHARED)
endif()

# The ABI is the minor version's while the major version is 0 (0.4 may break
# what 0.3 built against), so the SONAME carries both until 1.0:
# libQRBLibCore.so.0.3, then libQRBLibCore.so.1 for every 1.x.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(QRB_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
else()
  set(QRB_SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# qrb_add_library(<name> ALIAS <alias> SOURCES ... [INCLUDE_DIR dir] [DEPENDS ...]
#                 [PRIVATE_DEPENDS ...] [WHOLE_ARCHIVE])
# A library (shared or static, see QRB_LIBRARY_TYPE) with its own include/
# directory, hidden visibility and a generated <name>/<name>Export.h that
# defines <NAME>_EXPORT. Installed copies find their sibling libraries through
# a run path relative to themselves.
#
# WHOLE_ARCHIVE is for a library whose objects register themselves at load
# (static objects nothing else refers to). Built static, QRB::<alias> is then
# an interface target that links the archive whole, so that a linker does not
# drop those objects; the archive itself is QRB::<alias>Archive.
function(qrb_add_library name)
  cmake_parse_arguments(ARG "WHOLE_ARCHIVE" "ALIAS;INCLUDE_DIR" "SOURCES;DEPENDS;PRIVATE_DEPENDS"
                        ${ARGN})
  if(NOT ARG_INCLUDE_DIR)
    set(ARG_INCLUDE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  string(TOUPPER ${name} _upper)
  string(TOLOWER ${name} _pc_name)
  add_library(${name} ${QRB_LIBRARY_TYPE} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION}
                                           SOVERSION ${QRB_SOVERSION}
                                           INSTALL_RPATH "$ORIGIN")
  set(_pc_libs "-l${name}")
  if(ARG_WHOLE_ARCHIVE AND QRB_LIBRARY_TYPE STREQUAL "STATIC")
    set_target_properties(${name} PROPERTIES EXPORT_NAME ${ARG_ALIAS}Archive)
    add_library(QRB::${ARG_ALIAS}Archive ALIAS ${name})
    add_library(${name}WholeArchive INTERFACE)
    set_target_properties(${name}WholeArchive PROPERTIES EXPORT_NAME ${ARG_ALIAS})
    # Named by the alias, which is also the installed target's name: the
    # export keeps the text of this expression as it is.
    target_link_libraries(${name}WholeArchive INTERFACE
                          "$<LINK_LIBRARY:WHOLE_ARCHIVE,QRB::${ARG_ALIAS}Archive>")
    add_library(QRB::${ARG_ALIAS} ALIAS ${name}WholeArchive)
    set_property(GLOBAL APPEND PROPERTY QRB_LIBRARIES ${name}WholeArchive)
    set(_pc_libs "-Wl,--whole-archive -l${name} -Wl,--no-whole-archive")
  else()
    set_target_properties(${name} PROPERTIES EXPORT_NAME ${ARG_ALIAS})
    add_library(QRB::${ARG_ALIAS} ALIAS ${name})
  endif()
  generate_export_header(${name}
    BASE_NAME ${name}
    EXPORT_MACRO_NAME ${_upper}_EXPORT
    STATIC_DEFINE ${_upper}_STATIC_DEFINE
    EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/generated/${name}/${name}Export.h)
  set(_pc_cflags "")
  if(QRB_LIBRARY_TYPE STREQUAL "STATIC")
    # Code built against an archive sees empty export macros, as the archive's
    # own objects did.
    target_compile_definitions(${name} PUBLIC ${_upper}_STATIC_DEFINE)
    set(_pc_cflags "-D${_upper}_STATIC_DEFINE")
  endif()
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${ARG_INCLUDE_DIR}>
    $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/generated>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_options(${name} PRIVATE ${QRB_WARNING_FLAGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  if(QRB_LIBRARY_TYPE STREQUAL "SHARED" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Every shared library records the C library it runs on, also one that
    # calls none of its functions directly (its start-up and exit code do)
    # and that a linker with --as-needed would otherwise leave without it.
    target_link_options(${name} PRIVATE "LINKER:--push-state,--no-as-needed,-lc,--pop-state")
  endif()
  set_property(GLOBAL APPEND PROPERTY QRB_LIBRARIES ${name})
  set_property(GLOBAL APPEND PROPERTY QRB_INCLUDE_DIRS
    ${ARG_INCLUDE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/generated)

  # What the library's pkg-config file says: the sibling libraries it stands
  # on (QRB::Common is qrbcommon.pc), its flags and its link line; an archive
  # also the libraries of its private dependencies (simdjson::simdjson is
  # simdjson.pc; header-only ones add nothing).
  set(_requires "")
  set(_requires_private "")
  set(_pc_libs_private "")
  foreach(_dep IN LISTS ARG_DEPENDS)
    if(_dep MATCHES "^QRB::(.+)$")
      string(TOLOWER "qrb${CMAKE_MATCH_1}" _dep_pc)
      list(APPEND _requires ${_dep_pc})
    elseif(_dep STREQUAL "Threads::Threads")
      set(_pc_libs_private "-pthread")
    endif()
  endforeach()
  if(QRB_LIBRARY_TYPE STREQUAL "STATIC" AND "simdjson::simdjson" IN_LIST ARG_PRIVATE_DEPENDS)
    list(APPEND _requires_private simdjson)
  endif()
  list(JOIN _requires ", " _requires)
  list(JOIN _requires_private ", " _requires_private)
  set_property(GLOBAL APPEND PROPERTY QRB_PKGCONFIG_FILES ${_pc_name})
  set_property(GLOBAL PROPERTY QRB_PKGCONFIG_${_pc_name}
    "${name}|${_requires}|${_pc_cflags}|${_pc_libs}|${_pc_libs_private}|${_requires_private}")
endfunction()
