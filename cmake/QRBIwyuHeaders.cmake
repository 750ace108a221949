# cmake -P script behind `make iwyu`: runs include-what-you-use on every public
# header (libraries and platform), each as the only include of a translation
# unit of its own, and prints what IWYU would add or remove. Exits non-zero
# when IWYU wants a change, so the headers can be kept clean.
#   -DQRB_SOURCE_DIR=<source tree> -DQRB_BUILD_DIR=<configured build tree>
#   [-DQRB_SKIP=<header;...>]  headers IWYU is not run on, as include/... paths
cmake_minimum_required(VERSION 3.25)
find_program(iwyu include-what-you-use REQUIRED)
set(mappings /usr/share/include-what-you-use)

set(include_dirs ${QRB_SOURCE_DIR}/include)
file(GLOB platform_includes ${QRB_SOURCE_DIR}/platform/*/include)
file(GLOB_RECURSE generated LIST_DIRECTORIES true ${QRB_BUILD_DIR}/*/generated)
list(FILTER generated INCLUDE REGEX "/generated$")
list(APPEND include_dirs ${platform_includes} ${generated})
set(flags -std=c++17 -xc++ -fsyntax-only)
foreach(dir IN LISTS include_dirs)
  list(APPEND flags -I${dir})
endforeach()

set(work ${QRB_BUILD_DIR}/iwyu)
file(MAKE_DIRECTORY ${work})
set(changes 0)
foreach(dir IN LISTS include_dirs)
  if(dir MATCHES "/generated$")
    continue()
  endif()
  file(GLOB_RECURSE headers RELATIVE ${dir} ${dir}/*.h)
  foreach(header IN LISTS headers)
    if(header IN_LIST QRB_SKIP)
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${header}" name)
    file(WRITE ${work}/${name}.cpp "#include \"${header}\"\n")
    execute_process(
      COMMAND ${iwyu} ${flags} -Xiwyu --mapping_file=${mappings}/boost-all.imp
              -Xiwyu --mapping_file=${mappings}/gcc.libc.imp
              -Xiwyu --mapping_file=${QRB_SOURCE_DIR}/cmake/QRBIwyu.imp -Xiwyu --no_fwd_decls
              -Xiwyu --check_also=${dir}/${header} -Xiwyu --quoted_includes_first
              ${work}/${name}.cpp
      OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT err MATCHES "should add these lines" OR err MATCHES "(error:|Assertion failed)")
      message(FATAL_ERROR "include-what-you-use failed on ${header}:\n${err}")
    endif()
    # IWYU reports on the translation unit too; only the header's own #include
    # lines count (it may also suggest dropping a redundant forward declaration).
    string(REGEX MATCHALL "${dir}/${header} should (add|remove)[^\n]*\n([^\n]+\n)*" report "${err}")
    string(REGEX MATCHALL "(^|\n)(- )?#include [^\n]*" lines "${report}")
    if(lines)
      math(EXPR changes "${changes} + 1")
      list(JOIN lines "" lines)
      message("${dir}/${header}:${lines}\n")
    endif()
  endforeach()
endforeach()
if(changes GREATER 0)
  message(FATAL_ERROR "include-what-you-use wants changes in ${changes} public headers")
endif()
message(STATUS "include-what-you-use: every public header includes what it uses")
