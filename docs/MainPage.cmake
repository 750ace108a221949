# cmake -P script: the reference's main page, cut from README.md: the title and
# the opening paragraphs, then the sections on using the library (with its
# table of where to read on) and on testing a module, each up to the next
# section. Fails naming the heading when one is missing.
#   -DREADME=<README.md> -DOUT=<mainpage.md>
cmake_minimum_required(VERSION 3.25)
file(READ "${README}" readme)

function(section start_marker end_marker result)
  string(FIND "${readme}" "${start_marker}" begin)
  if(begin EQUAL -1)
    message(FATAL_ERROR "${README}: no heading '${start_marker}'")
  endif()
  string(SUBSTRING "${readme}" ${begin} -1 rest)
  string(LENGTH "${start_marker}" skip)
  string(SUBSTRING "${rest}" ${skip} -1 after)
  string(FIND "${after}" "${end_marker}" end)
  if(NOT end EQUAL -1)
    math(EXPR end "${end} + ${skip}")
    string(SUBSTRING "${rest}" 0 ${end} rest)
  endif()
  set(${result} "${rest}" PARENT_SCOPE)
endfunction()

section("# QRBLibCore\n" "\n## " intro)
section("\n## Using the library\n" "\n## " usage)
section("\n## Testing a module\n" "\n## " testing)
# Doxygen takes the first heading as the page's title.
string(REPLACE "# QRBLibCore\n" "# QRBLibCore {#mainpage}\n" intro "${intro}")
file(WRITE "${OUT}" "${intro}${usage}${testing}")
