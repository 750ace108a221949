# cmake -P script: install, configure the consumer, build it, run it.
file(REMOVE_RECURSE ${QRB_WORK_DIR})
set(prefix ${QRB_WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${QRB_BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${QRB_CONSUMER_SOURCE} -B ${QRB_WORK_DIR}/build -G ${QRB_GENERATOR}
    -DCMAKE_CXX_COMPILER=${QRB_CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${QRB_CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${QRB_EXE_LINKER_FLAGS}"
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${QRB_WORK_DIR}/build)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${QRB_WORK_DIR}/build/consumer)
if(NOT last_output MATCHES "delivered 2")
  message(FATAL_ERROR "Unexpected consumer output: ${last_output}")
endif()
