# CPack script (CPACK_PRE_BUILD_SCRIPTS, cmake/QRBPackaging.cmake), run after
# the components are installed into their staging directories and before the
# packages are built from them:
#   - removes the .comment section (compiler versions) from every ELF file, as
#     Debian's own packaging does;
#   - sets the Runtime and Testing packages' dependencies from dpkg-shlibdeps
#     on their libraries (CPack's own scan is off for them: it would also add
#     ldconfig calls to maintainer scripts, which the packages' trigger
#     replaces).
file(GLOB _components LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
find_program(_objcopy NAMES objcopy REQUIRED)
foreach(_component IN LISTS _components)
  file(GLOB_RECURSE _files LIST_DIRECTORIES false "${_component}/*")
  foreach(_file IN LISTS _files)
    if(IS_SYMLINK "${_file}")
      continue()
    endif()
    file(READ "${_file}" _magic LIMIT 4 HEX)
    if(_magic STREQUAL "7f454c46")
      execute_process(COMMAND ${_objcopy} --remove-section=.comment "${_file}"
                      RESULT_VARIABLE _result ERROR_VARIABLE _error)
      if(NOT _result EQUAL 0)
        message(FATAL_ERROR "objcopy --remove-section=.comment ${_file}: ${_error}")
      endif()
    endif()
  endforeach()
endforeach()

# The Runtime and Testing packages' dependencies on system libraries, each from dpkg-shlibdeps
# on its own libraries; the Testing libraries' references to the Runtime ones are followed
# into the Runtime staging directory (the dependency on that package is the component's).
set(_libdir "${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_QRB_RUNTIME_LIBDIR}")
set(_runtime_dir "${CPACK_TEMPORARY_DIRECTORY}/Runtime${_libdir}")
foreach(_component IN ITEMS Runtime Testing)
  string(TOUPPER ${_component} _upper)
  set(_dir "${CPACK_TEMPORARY_DIRECTORY}/${_component}${_libdir}")
  file(GLOB _libraries "${_dir}/*.so.*")
  list(FILTER _libraries EXCLUDE REGEX "\\.so\\.[0-9]+\\.[0-9]+$")
  if(NOT _libraries)
    continue()
  endif()
  find_program(_shlibdeps dpkg-shlibdeps REQUIRED)
  # dpkg-shlibdeps wants a debian/control where it runs; the libraries' own
  # directory lets it follow their references to each other.
  set(_scratch "${CPACK_TOPLEVEL_DIRECTORY}/qrb-shlibdeps")
  file(MAKE_DIRECTORY "${_scratch}/debian")
  file(WRITE "${_scratch}/debian/control" "")
  execute_process(
    COMMAND ${_shlibdeps} --ignore-missing-info -O "-l${_dir}" "-l${_runtime_dir}" ${_libraries}
    WORKING_DIRECTORY "${_scratch}" RESULT_VARIABLE _result OUTPUT_VARIABLE _output
    ERROR_VARIABLE _error)
  file(REMOVE_RECURSE "${_scratch}")
  if(NOT _result EQUAL 0 OR NOT _output MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps on the ${_component} libraries failed:\n${_output}${_error}")
  endif()
  if(DEFINED CPACK_DEBIAN_${_upper}_PACKAGE_DEPENDS AND CPACK_DEBIAN_${_upper}_PACKAGE_DEPENDS)
    set(CPACK_DEBIAN_${_upper}_PACKAGE_DEPENDS
        "${CPACK_DEBIAN_${_upper}_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
  else()
    set(CPACK_DEBIAN_${_upper}_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
  endif()
endforeach()
