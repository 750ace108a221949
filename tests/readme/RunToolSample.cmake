# cmake -P script: the README's sample of qrbreplay's output, checked against
# the tool: the block after "<!-- readme-tool-sample" starts with the command
# ("$ qrbreplay ARGS", run from the source tree with the build's tool) and
# goes on with what it prints, which must be exactly what the tool prints.
#   -DREADME=<README.md> -DTOOL=<qrbreplay> -DSOURCE_DIR=<source tree>
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ReadmeExamples.cmake)
file(READ "${README}" text)
_qrb_readme_block("${text}" "${README}" "<!-- readme-tool-sample" "```text" block)
if(NOT block MATCHES "^\\$ qrbreplay ([^\n]*)\n")
  message(FATAL_ERROR "${README}: the tool sample does not start with '$ qrbreplay ...'")
endif()
set(command "qrbreplay ${CMAKE_MATCH_1}")
separate_arguments(arguments UNIX_COMMAND "${CMAKE_MATCH_1}")
string(LENGTH "${CMAKE_MATCH_0}" skip)
string(SUBSTRING "${block}" ${skip} -1 expected)

execute_process(COMMAND "${TOOL}" ${arguments} WORKING_DIRECTORY "${SOURCE_DIR}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${command} exited with ${result}:\n${out}\n${err}")
endif()
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "${command} printed:\n${out}\nbut the README shows:\n${expected}")
endif()
