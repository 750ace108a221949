# cmake -P script: builds a target that must not compile, and passes when its build fails with
# a diagnostic that matches EXPECTED.
#   -DBUILD_DIR=<build tree> -DTARGET=<target> -DEXPECTED=<regular expression> -DWHAT=<mistake>
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target "${TARGET}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(status EQUAL 0)
  message(FATAL_ERROR "${WHAT} compiled:\n${out}${err}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECTED}")
  message(FATAL_ERROR "${WHAT}: the build failed, but without '${EXPECTED}':\n${out}${err}")
endif()
message("${WHAT}: a compile error that says '${EXPECTED}'.")
