# cmake -P script: `gzip -9n`, as Debian wants documentation compressed: the
# best compression, and no name or time stamp, so the same input always gives
# the same bytes.
#   -DIN=<file> -DOUT=<file.gz>
execute_process(COMMAND gzip -9n -c "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "gzip -9n ${IN} failed (${result})")
endif()
