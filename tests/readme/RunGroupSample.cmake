# cmake -P script: the README's group story, run as it is shown: the block
# after "<!-- readme-group-sample" is a shell session, each "$ COMMAND" line a
# command and the lines after it what it prints (standard output and error);
# the commands run one after the other in one shell, in a scratch folder where
# "examples" is the source tree's, with the build's agent-sim and qrbreplay on
# the PATH, and everything they print must be exactly what the block shows.
#   -DREADME=<README.md> -DTOOL=<qrbreplay> -DSIM=<agent-sim> -DSOURCE_DIR=<source tree>
#   -DWORK_DIR=<scratch folder>
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ReadmeExamples.cmake)
file(READ "${README}" text)
_qrb_readme_block("${text}" "${README}" "<!-- readme-group-sample" "```text" block)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(CREATE_LINK "${SOURCE_DIR}/examples" "${WORK_DIR}/examples" SYMBOLIC)
get_filename_component(tool_dir "${TOOL}" DIRECTORY)
get_filename_component(sim_dir "${SIM}" DIRECTORY)

# Each command is echoed as the block shows it, then run; a here-document
# keeps its text as it is.
set(script "set -u\nexport PATH='${tool_dir}:${sim_dir}':\"$PATH\"\n")
# A ';' would split the list of lines: it stands for itself as @SEMICOLON@.
string(REPLACE ";" "@SEMICOLON@" escaped "${block}")
string(REPLACE "\n" ";" lines "${escaped}")
set(commands 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\$ (.*)$")
    string(REPLACE "@SEMICOLON@" ";" command "${CMAKE_MATCH_1}")
    string(APPEND script "cat <<'QRB_SAMPLE_END'\n$ ${command}\nQRB_SAMPLE_END\n${command} 2>&1\n")
    math(EXPR commands "${commands} + 1")
  endif()
endforeach()
if(commands EQUAL 0)
  message(FATAL_ERROR "${README}: the group sample has no '$ ...' command")
endif()
file(WRITE "${WORK_DIR}/sample.sh" "${script}")
execute_process(COMMAND /bin/sh sample.sh WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the group sample's shell exited with ${result}:\n${out}\n${err}")
endif()
if(NOT out STREQUAL block)
  message(FATAL_ERROR "the group sample printed:\n${out}\nbut the README shows:\n${block}")
endif()
