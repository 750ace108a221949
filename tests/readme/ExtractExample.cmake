# cmake -P script: cuts one of the README's example programs and its expected
# output out of README.md. Example N (from 0, default 0) is the first fenced
# block after the N-th of each marker line:
#   <!-- readme-example... -->          then ```cpp ... ```
#   <!-- readme-example-output -->      then ```text ... ```
# Fails, naming the marker, when either is missing, so an example cannot
# silently drop out of the test.
#   -DREADME=<README.md> -DSOURCE_OUT=<file.cpp> -DOUTPUT_OUT=<file.txt> [-DINDEX=N]
file(READ "${README}" readme)
if(NOT DEFINED INDEX)
  set(INDEX 0)
endif()

function(extract_block marker fence result)
  set(rest "${readme}")
  foreach(skipped RANGE ${INDEX})
    string(FIND "${rest}" "${marker}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${README}: no line '${marker}' for example ${INDEX}")
    endif()
    string(LENGTH "${marker}" marker_length)
    math(EXPR past "${at} + ${marker_length}")
    string(SUBSTRING "${rest}" ${past} -1 rest)
  endforeach()
  string(FIND "${rest}" "\n${fence}\n" open)
  if(open EQUAL -1)
    message(FATAL_ERROR "${README}: no ${fence} block after '${marker}' for example ${INDEX}")
  endif()
  string(LENGTH "\n${fence}\n" fence_length)
  math(EXPR start "${open} + ${fence_length}")
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" "\n```\n" close)
  if(close EQUAL -1)
    message(FATAL_ERROR "${README}: the block after '${marker}' is not closed")
  endif()
  math(EXPR length "${close} + 1")
  string(SUBSTRING "${rest}" 0 ${length} block)
  set(${result} "${block}" PARENT_SCOPE)
endfunction()

extract_block("<!-- readme-example:" "```cpp" source)
extract_block("<!-- readme-example-output -->" "```text" output)
file(WRITE "${SOURCE_OUT}" "${source}")
file(WRITE "${OUTPUT_OUT}" "${output}")
