# cmake -P script: runs one of the README's examples and compares its standard
# output with the output the README shows.
#   -DPROGRAM=<executable> -DEXPECTED=<file>
execute_process(COMMAND "${PROGRAM}" RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The README example exited with ${result}:\n${out}\n${err}")
endif()
file(READ "${EXPECTED}" expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "The README example printed:\n${out}\nbut the README shows:\n${expected}")
endif()
