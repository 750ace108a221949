# cmake -P script: cuts the README's example program and its expected output
# out of README.md. Each is the first fenced block after its marker line:
#   <!-- readme-example... -->          then ```cpp ... ```
#   <!-- readme-example-output -->      then ```text ... ```
# Fails, naming the marker, when either is missing, so the example cannot
# silently drop out of the test.
#   -DREADME=<README.md> -DSOURCE_OUT=<file.cpp> -DOUTPUT_OUT=<file.txt>
file(READ "${README}" readme)

function(extract_block marker fence result)
  string(FIND "${readme}" "${marker}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${README}: no line '${marker}'")
  endif()
  string(SUBSTRING "${readme}" ${at} -1 rest)
  string(FIND "${rest}" "\n${fence}\n" open)
  if(open EQUAL -1)
    message(FATAL_ERROR "${README}: no ${fence} block after '${marker}'")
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
