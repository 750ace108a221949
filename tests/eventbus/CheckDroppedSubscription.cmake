# cmake -P script: builds the target that drops subscriptions (DroppedSubscription.cpp with
# QRB_DROP_RESULTS and -Werror) and passes when that build fails on a nodiscard diagnostic for each dropped result.
#   -DBUILD_DIR=<build tree> -DTARGET=<object library>
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target "${TARGET}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(status EQUAL 0)
  message(FATAL_ERROR "dropping a QRBSubscription compiled without a diagnostic:\n${out}${err}")
endif()
# One diagnostic for each of the two dropped results.
string(REGEX MATCHALL "nodiscard" diagnostics "${out}${err}")
list(LENGTH diagnostics count)
if(count LESS 2)
  message(FATAL_ERROR "the build failed, but not on two nodiscard diagnostics:\n${out}${err}")
endif()
message("A dropped subscription is a compile error under -Werror.")
