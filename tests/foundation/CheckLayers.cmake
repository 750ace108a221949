# cmake -P script: checks that the libraries lean one way, by the #include
# lines of their sources and headers.
#   -DSOURCE_DIR=<the source tree>
# The platform libraries include nothing of the core, the trace library or
# the test doubles, the core library nothing of the trace library or the test
# doubles, the trace library nothing of the test doubles (which may stand on
# it), no library anything of the replay tool, and the message library no JSON
# parser (its text form belongs to the trace library). Fails naming each file
# and line that includes upwards.
cmake_minimum_required(VERSION 3.25)

# check(<regular expression of a forbidden include> <places...>): each place,
# a directory or a file relative to SOURCE_DIR, must not include it.
set(problems "")
function(check forbidden)
  foreach(place IN LISTS ARGN)
    set(path ${SOURCE_DIR}/${place})
    if(IS_DIRECTORY ${path})
      file(GLOB_RECURSE files ${path}/*.h ${path}/*.cpp)
    else()
      set(files ${path})
    endif()
    foreach(file IN LISTS files)
      file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
      foreach(line IN LISTS includes)
        if(line MATCHES "[<\"](${forbidden})")
          file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
          string(APPEND problems "  ${name}: ${line}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

check("QRBLibCore|QRBTrace/|QRBTesting/" platform)
check("QRBTrace/|QRBTesting/" core include/QRBLibCore include/QRBLibCore.h)
check("QRBTesting/" trace include/QRBTrace)
check("qrbreplay/" platform core trace testing include)
check("nlohmann/" platform/QRBMessage)

if(problems)
  message(FATAL_ERROR "Includes against the direction of the layers:\n${problems}")
endif()
message(STATUS "Every library includes only the layers below it")
