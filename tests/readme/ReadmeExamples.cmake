# qrb_readme_examples(<README.md> <out dir> <names var>): cuts every example
# program of the README, and the output it shows, out of the README into
# <out dir>/<name>.cpp and <out dir>/<name>.txt, and sets <names var> to the
# names in README order. An example is a marked pair of fenced blocks:
#   <!-- readme-example NAME: ... -->          then ```cpp ... ```
#   <!-- readme-example-output NAME -->        then ```text ... ```
# Fails, naming the marker, when a block is missing, unclosed or named twice,
# so no example can silently drop out of the tests. Files whose contents did
# not change keep their time stamps (nothing is rebuilt for an edit elsewhere).
function(qrb_readme_examples readme out_dir names_var)
  file(READ "${readme}" text)
  string(REGEX MATCHALL "<!-- readme-example [A-Za-z0-9_]+:" markers "${text}")
  if(NOT markers)
    message(FATAL_ERROR "${readme}: no '<!-- readme-example NAME: ... -->' line")
  endif()
  set(names "")
  foreach(marker IN LISTS markers)
    string(REGEX REPLACE "<!-- readme-example ([A-Za-z0-9_]+):" "\\1" name "${marker}")
    if(name IN_LIST names)
      message(FATAL_ERROR "${readme}: two examples named '${name}'")
    endif()
    list(APPEND names ${name})
    _qrb_readme_block("${text}" "${readme}" "${marker}" "```cpp" source)
    _qrb_readme_block("${text}" "${readme}" "<!-- readme-example-output ${name} -->" "```text"
                      output)
    file(WRITE "${out_dir}/${name}.cpp.new" "${source}")
    file(WRITE "${out_dir}/${name}.txt.new" "${output}")
    foreach(kind IN ITEMS cpp txt)
      configure_file("${out_dir}/${name}.${kind}.new" "${out_dir}/${name}.${kind}" COPYONLY)
      file(REMOVE "${out_dir}/${name}.${kind}.new")
    endforeach()
  endforeach()
  set(${names_var} "${names}" PARENT_SCOPE)
endfunction()

# The first <fence> block after <marker>, without its fence lines.
function(_qrb_readme_block text readme marker fence result)
  string(FIND "${text}" "${marker}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${readme}: no line '${marker}'")
  endif()
  string(SUBSTRING "${text}" ${at} -1 rest)
  string(FIND "${rest}" "\n${fence}\n" open)
  if(open EQUAL -1)
    message(FATAL_ERROR "${readme}: no ${fence} block after '${marker}'")
  endif()
  string(LENGTH "\n${fence}\n" fence_length)
  math(EXPR start "${open} + ${fence_length}")
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" "\n```\n" close)
  if(close EQUAL -1)
    message(FATAL_ERROR "${readme}: the block after '${marker}' is not closed")
  endif()
  math(EXPR length "${close} + 1")
  string(SUBSTRING "${rest}" 0 ${length} block)
  set(${result} "${block}" PARENT_SCOPE)
endfunction()
