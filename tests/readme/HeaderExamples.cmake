# qrb_header_examples(<out dir> <names var> <header>...): cuts every example of the headers
# that is marked to be compiled, a Doxygen block opened with "@code{.cpp}", into
# <out dir>/<name>.cpp, inside a program that includes every header of the library, runs the
# block in main and fails when it made an assertion fail. Sets <names var> to the names,
# <header stem>_<n> in header order. A block is the body of a function: it declares what it
# uses. Files whose contents did not change keep their time stamps.
function(qrb_header_examples out_dir names_var)
  set(names "")
  foreach(header IN LISTS ARGN)
    file(STRINGS "${header}" lines)
    get_filename_component(stem "${header}" NAME_WE)
    set(inside FALSE)
    set(count 0)
    foreach(line IN LISTS lines)
      if(line MATCHES "^/// *@code\\{\\.cpp\\}")
        set(inside TRUE)
        math(EXPR count "${count} + 1")
        set(body "")
      elseif(inside AND line MATCHES "^/// *@endcode")
        set(inside FALSE)
        set(name "${stem}_${count}")
        list(APPEND names ${name})
        file(RELATIVE_PATH where "${PROJECT_SOURCE_DIR}" "${header}")
        file(WRITE "${out_dir}/${name}.cpp.new"
             "// Cut out of ${where} by the tests (tests/readme): compiled and run.\n"
             "#include <QRBCommon/QRBAssert.h>\n#include <QRBLibCore.h>\n"
             "#include <QRBMessage/QRBMessageTree.h>\n\nint main() {\n  {\n${body}  }\n"
             "  return QRB::assertionFailureCount() == 0 ? 0 : 1;\n}\n")
        configure_file("${out_dir}/${name}.cpp.new" "${out_dir}/${name}.cpp" COPYONLY)
        file(REMOVE "${out_dir}/${name}.cpp.new")
      elseif(inside)
        string(REGEX REPLACE "^/// ?" "" code "${line}")
        string(APPEND body "  ${code}\n")
      endif()
    endforeach()
    if(inside)
      message(FATAL_ERROR "${header}: an @code{.cpp} block is not closed")
    endif()
  endforeach()
  set(${names_var} "${names}" PARENT_SCOPE)
endfunction()
