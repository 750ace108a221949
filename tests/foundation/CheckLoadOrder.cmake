# cmake -P script: checks the order in which the shared core library builds its
# static objects at load, from its .init_array (readelf) and the names of the
# per-file initialisers (nm).
#   -DREADELF=<readelf> -DNM=<nm> -DLIBRARY=<libQRBLibCore.so>
# The error maps, their registry and the last-error holder (QRBErrors.cpp)
# must come before the records whose parser factories register themselves
# (QRBStartupEvents.cpp, QRBEnvEvents.cpp, QRBAuditEvent.cpp), and those in
# that order. Prints "SKIPPED" (which the test treats as skipped) when the
# tools are missing or the library is not a shared one.
cmake_minimum_required(VERSION 3.25)

if(NOT READELF OR NOT EXISTS "${READELF}" OR NOT NM OR NOT EXISTS "${NM}")
  message("SKIPPED: no readelf or nm to read the library with")
  return()
endif()
if(NOT LIBRARY MATCHES "\\.so")
  message("SKIPPED: ${LIBRARY} is not a shared library")
  return()
endif()

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${err}")
  endif()
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(decimal hex out)
  math(EXPR value "0x${hex}" OUTPUT_FORMAT DECIMAL)
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# Where .init_array lies.
run(sections "${READELF}" -S -W "${LIBRARY}")
set(begin "")
foreach(line IN LISTS sections)
  if(line MATCHES "\\.init_array +[A-Z_]+ +([0-9a-f]+) +[0-9a-f]+ +([0-9a-f]+)")
    decimal(${CMAKE_MATCH_1} begin)
    decimal(${CMAKE_MATCH_2} size)
  endif()
endforeach()
if(begin STREQUAL "")
  message(FATAL_ERROR "${LIBRARY} has no .init_array")
endif()
math(EXPR end "${begin} + ${size}")

# The initialiser of each source file that has one: _GLOBAL__sub_I_<file>.
run(symbols "${NM}" "${LIBRARY}")
foreach(line IN LISTS symbols)
  if(line MATCHES "^([0-9a-f]+) [tT] _GLOBAL__sub_I_(.+)$")
    decimal(${CMAKE_MATCH_1} address)
    set(file_at_${address} "${CMAKE_MATCH_2}")
  endif()
endforeach()

# The slots of .init_array are filled by relative relocations, in the order
# they run; collect their files by slot.
run(relocations "${READELF}" -r -W "${LIBRARY}")
set(slots "")
foreach(line IN LISTS relocations)
  if(line MATCHES "^([0-9a-f]+) +[0-9a-f]+ +[A-Z0-9_]+_RELATIVE +([0-9a-f]+)")
    decimal(${CMAKE_MATCH_1} slot)
    decimal(${CMAKE_MATCH_2} target)
    if(slot GREATER_EQUAL begin AND slot LESS end AND DEFINED file_at_${target})
      set(slot_${slot} "${file_at_${target}}")
      list(APPEND slots ${slot})
    endif()
  endif()
endforeach()
list(SORT slots COMPARE NATURAL)
set(order "")
foreach(slot IN LISTS slots)
  list(APPEND order "${slot_${slot}}")
endforeach()

set(expected QRBErrors.cpp QRBStartupEvents.cpp QRBEnvEvents.cpp QRBAuditEvent.cpp)
set(found "")
foreach(file IN LISTS order)
  if(file IN_LIST expected)
    list(APPEND found "${file}")
  endif()
endforeach()
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "Static objects are built in the order ${order}; "
                      "expected ${expected} in that order (see core/CMakeLists.txt)")
endif()
message("Load order: ${order}")
