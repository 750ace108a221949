# cmake -P script: builds the target of LogFormatCheck.cpp with QRB_LOG_MISMATCH and -Werror, and
# passes when that build fails on a format diagnostic for each of its four wrong calls.
#   -DBUILD_DIR=<build tree> -DTARGET=<object library>
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target "${TARGET}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(status EQUAL 0)
  message(FATAL_ERROR "wrong log formats compiled without a diagnostic:\n${out}${err}")
endif()
# Brackets are taken out first: CMake lists do not split inside them.
string(REPLACE "[" "<" output "${out}${err}")
string(REPLACE "]" ">" output "${output}")
string(REGEX MATCHALL "<-W(error=)?format[=a-z0-9-]*>" diagnostics "${output}")
list(LENGTH diagnostics count)
if(count LESS 4)
  message(FATAL_ERROR "the build failed, but not on four format diagnostics:\n${out}${err}")
endif()
message("A log call whose arguments do not fit its format is a compile error under -Werror.")
