# cmake -P script: takes the library in one of the ways its users do and runs
# two of the README's examples (the event bus, and a module's test built on
# QRB::Testing), consumer/main.cpp, the check of what the library does at
# load, and consumer/trace_check.cpp, a reader of traces on the trace library,
# built that way. Everything happens in a fresh temporary
# directory outside the build tree, and every program built against the
# package runs with a clean environment (env -i, PATH only): nothing but the
# package's own run paths finds its libraries.
#
#   -DQRB_WAY=<way>, one of
#     find_package  install, move the prefix, CMake project with find_package
#     pkg_config    install, move the prefix, compiler + `pkg-config --cflags --libs`
#     headers       install, compile every installed header alone with -Werror
#     static        configure, build and install with BUILD_SHARED_LIBS=OFF;
#                   find_package and `pkg-config --static` consumers
#     subproject    a parent project that pulls the source tree in with add_subdirectory
#     deb           cpack the build's Debian packages, check their contents and
#                   control fields (and run lintian on them when it is
#                   installed), install and remove them in a scratch dpkg root
#                   (nothing may be left behind), unpack them into a scratch
#                   root and use that
#   -DQRB_SOURCE_DIR -DQRB_BUILD_DIR -DQRB_GENERATOR -DQRB_CXX_COMPILER
#   -DQRB_CXX_FLAGS -DQRB_EXE_LINKER_FLAGS -DQRB_BUILD_TYPE -DQRB_VERSION
#   -DQRB_SOVERSION -DQRB_CPACK -DQRB_LIBDIR
cmake_minimum_required(VERSION 3.25)

separate_arguments(cxx_flags UNIX_COMMAND "${QRB_CXX_FLAGS}")
separate_arguments(linker_flags UNIX_COMMAND "${QRB_EXE_LINKER_FLAGS}")
set(clean_env env -i "PATH=$ENV{PATH}")
# Inner builds share the machine with the rest of the suite.
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  set(parallel --parallel $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
else()
  set(parallel "")
endif()

if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(tmp_root "$ENV{TMPDIR}")
else()
  set(tmp_root /tmp)
endif()
execute_process(COMMAND mktemp -d "${tmp_root}/qrblibcore-${QRB_WAY}-XXXXXX"
                OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT IS_DIRECTORY "${work}")
  message(FATAL_ERROR "Cannot create a temporary directory under ${tmp_root}")
endif()
message(STATUS "Working in ${work} (kept if the test fails)")
# The consumer project is copied out of the source tree: a parent inside it
# would count as one of the project's own harnesses.
file(COPY ${QRB_SOURCE_DIR}/tests/package/consumer DESTINATION ${work})
set(consumer_source ${work}/consumer)

# run(<command...>): runs it, fails the test with its output when it fails;
# its standard output is in `out` afterwards.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE stdout
                  ERROR_VARIABLE stderr)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "Failed (${result}): ${command}\n${stdout}\n${stderr}")
  endif()
  set(out "${stdout}" PARENT_SCOPE)
endfunction()

# expect(<message> <condition...>): fails the test with <message> unless the
# condition (as if() takes it) holds.
function(expect message_text)
  if(${ARGN})
  else()
    message(FATAL_ERROR "${message_text}")
  endif()
endfunction()

# The README's examples and the output each shows: `bus` links QRB::LibCore,
# `testing` QRB::Testing.
run(${CMAKE_COMMAND} -DREADME=${QRB_SOURCE_DIR}/README.md -DOUT_DIR=${work}/examples
    -P ${QRB_SOURCE_DIR}/tests/readme/ExtractExample.cmake)
set(readme_example ${work}/examples/bus.cpp)
set(testing_example ${work}/examples/testing.cpp)

# run_programs(<dir>): runs the two README examples, the load check and the
# trace check found in <dir>, each with a clean environment.
function(run_programs dir)
  foreach(example IN ITEMS bus testing)
    run(${clean_env} ${dir}/readme_${example})
    file(READ ${work}/examples/${example}.txt expected)
    if(NOT out STREQUAL expected)
      message(FATAL_ERROR "${dir}/readme_${example} printed:\n${out}\nbut the README shows:\n${expected}")
    endif()
  endforeach()
  run(${clean_env} ${dir}/load_check)
  run(${clean_env} ${dir}/trace_check)
endfunction()

# install_moved(<prefix>): installs the build under a staging name, then
# moves it to <prefix>, so that nothing can depend on where it was installed.
function(install_moved prefix)
  run(${CMAKE_COMMAND} --install ${QRB_BUILD_DIR} --prefix ${work}/staging)
  file(RENAME ${work}/staging ${prefix})
endfunction()

# build_consumer(<build dir> <cmake options...>): configures and builds the
# consumer project with a clean environment and the build's compiler flags.
function(build_consumer dir)
  run(${clean_env} ${CMAKE_COMMAND} -S ${consumer_source} -B ${dir} -G ${QRB_GENERATOR}
      -DCMAKE_CXX_COMPILER=${QRB_CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${QRB_CXX_FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${QRB_EXE_LINKER_FLAGS}" -DQRB_README_SOURCE=${readme_example}
      -DQRB_TESTING_SOURCE=${testing_example} -DQRB_EXPECTED_VERSION=${QRB_VERSION} ${ARGN})
  run(${clean_env} ${CMAKE_COMMAND} --build ${dir} ${parallel})
endfunction()

# build_with_pkg_config(<prefix> <module> <source> <output> [--static]):
# compiles and links one source file with the flags pkg-config gives for
# <module> (qrblibcore, qrbtrace, qrbtesting); the run path to the library
# directory is the user's part, as for any library outside the linker's
# default directories.
function(build_with_pkg_config prefix module source output)
  find_program(pkg_config NAMES pkg-config pkgconf REQUIRED)
  file(GLOB_RECURSE pc_file ${prefix}/qrblibcore.pc)
  expect("No qrblibcore.pc under ${prefix}" pc_file)
  get_filename_component(pc_dir "${pc_file}" DIRECTORY)
  set(pc_env ${clean_env} PKG_CONFIG_PATH=${pc_dir})
  run(${pc_env} ${pkg_config} --print-errors --modversion ${module})
  string(STRIP "${out}" modversion)
  expect("pkg-config says ${module} is version ${modversion}, expected ${QRB_VERSION}"
         modversion STREQUAL QRB_VERSION)
  run(${pc_env} ${pkg_config} --print-errors --cflags --libs ${ARGN} ${module})
  separate_arguments(pc_flags UNIX_COMMAND "${out}")
  run(${pc_env} ${pkg_config} --variable=libdir ${module})
  string(STRIP "${out}" libdir)
  run(${clean_env} ${QRB_CXX_COMPILER} ${cxx_flags} -std=c++17 "-DQRB_EXPECTED_VERSION=\"${QRB_VERSION}\""
      ${source} -o ${output} ${pc_flags} ${linker_flags} -Wl,-rpath,${libdir})
endfunction()

if(QRB_WAY STREQUAL "find_package")
  install_moved(${work}/prefix)
  build_consumer(${work}/build -DCMAKE_PREFIX_PATH=${work}/prefix)
  run_programs(${work}/build)
  run(${clean_env} ${work}/prefix/bin/qrbreplay ${QRB_SOURCE_DIR}/examples/migration.jsonl)

elseif(QRB_WAY STREQUAL "pkg_config")
  install_moved(${work}/prefix)
  build_with_pkg_config(${work}/prefix qrblibcore ${readme_example} ${work}/readme_bus)
  build_with_pkg_config(${work}/prefix qrbtesting ${testing_example} ${work}/readme_testing)
  build_with_pkg_config(${work}/prefix qrblibcore ${consumer_source}/main.cpp ${work}/load_check)
  build_with_pkg_config(${work}/prefix qrbtrace ${consumer_source}/trace_check.cpp
                        ${work}/trace_check)
  run_programs(${work})

elseif(QRB_WAY STREQUAL "headers")
  # One translation unit per installed header, which includes it twice (the
  # second time must be a no-op), built against the installed package only.
  install_moved(${work}/prefix)
  file(GLOB_RECURSE headers RELATIVE ${work}/prefix/include ${work}/prefix/include/*.h)
  expect("No headers installed" headers)
  set(sources "")
  foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER "${header}" name)
    file(WRITE ${work}/headers/${name}.cpp "#include <${header}>\n#include <${header}>\n")
    list(APPEND sources ${name}.cpp)
  endforeach()
  list(JOIN sources "\n  " sources)
  file(WRITE ${work}/headers/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(QRBHeadersAlone LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_EXTENSIONS OFF)
find_package(QRBLibCore CONFIG REQUIRED)
add_library(headers_alone OBJECT\n  ${sources})
target_compile_options(headers_alone PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_link_libraries(headers_alone PRIVATE QRB::Trace QRB::Testing)
")
  run(${clean_env} ${CMAKE_COMMAND} -S ${work}/headers -B ${work}/headers-build -G ${QRB_GENERATOR}
      -DCMAKE_CXX_COMPILER=${QRB_CXX_COMPILER} -DCMAKE_PREFIX_PATH=${work}/prefix)
  run(${clean_env} ${CMAKE_COMMAND} --build ${work}/headers-build ${parallel})
  list(LENGTH headers count)
  message(STATUS "${count} installed headers compile alone")

elseif(QRB_WAY STREQUAL "static")
  set(configure ${CMAKE_COMMAND} -S ${QRB_SOURCE_DIR} -B ${work}/lib-build -G ${QRB_GENERATOR}
      -DCMAKE_CXX_COMPILER=${QRB_CXX_COMPILER} -DBUILD_SHARED_LIBS=OFF -DQRB_BUILD_TESTS=OFF
      -DQRB_BUILD_TOOLS=OFF)
  # Configured without a build type, the top-level project picks a release-grade one.
  run(${configure})
  file(STRINGS ${work}/lib-build/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
  expect("Default build type: ${build_type}" build_type STREQUAL "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo")
  # Built as the suite's own build is, which is quicker to compile.
  run(${configure} -DCMAKE_BUILD_TYPE=${QRB_BUILD_TYPE})
  run(${CMAKE_COMMAND} --build ${work}/lib-build ${parallel})
  run(${CMAKE_COMMAND} --install ${work}/lib-build --prefix ${work}/prefix)
  file(GLOB_RECURSE archives ${work}/prefix/*.a)
  file(GLOB_RECURSE shared ${work}/prefix/*.so*)
  list(LENGTH archives archive_count)
  expect("Expected 8 static libraries, found: ${archives}" archive_count EQUAL 8)
  expect("Shared libraries in a static install: ${shared}" NOT shared)
  build_consumer(${work}/build -DCMAKE_PREFIX_PATH=${work}/prefix)
  run_programs(${work}/build)
  file(MAKE_DIRECTORY ${work}/pc)
  build_with_pkg_config(${work}/prefix qrblibcore ${readme_example} ${work}/pc/readme_bus --static)
  build_with_pkg_config(${work}/prefix qrbtesting ${testing_example} ${work}/pc/readme_testing
                        --static)
  build_with_pkg_config(${work}/prefix qrblibcore ${consumer_source}/main.cpp
                        ${work}/pc/load_check --static)
  build_with_pkg_config(${work}/prefix qrbtrace ${consumer_source}/trace_check.cpp
                        ${work}/pc/trace_check --static)
  run_programs(${work}/pc)

elseif(QRB_WAY STREQUAL "subproject")
  build_consumer(${work}/build -DQRB_SOURCE_DIR=${QRB_SOURCE_DIR})
  run_programs(${work}/build)
  # A subproject installs nothing of its own into the parent's install.
  run(${CMAKE_COMMAND} --install ${work}/build --prefix ${work}/prefix)
  file(GLOB_RECURSE installed ${work}/prefix/*)
  expect("The subproject installed: ${installed}" NOT installed)

elseif(QRB_WAY STREQUAL "deb")
  run(${QRB_CPACK} -G DEB --config ${QRB_BUILD_DIR}/CPackConfig.cmake -B ${work}/debs)
  set(runtime libqrblibcore${QRB_SOVERSION})
  set(testing libqrbtesting${QRB_SOVERSION})
  string(REPLACE "." "\\." version "${QRB_VERSION}")
  string(REPLACE "." "\\." soversion "${QRB_SOVERSION}")
  # Each package: its name, what its control fields must say and which files
  # it must and must not hold (regular expressions over `dpkg-deb -c`).
  # The trace library reads lines with simdjson, a shared library of its own.
  set(runtime_depends "libstdc\\+\\+6" "libsimdjson[0-9]+ ")
  set(runtime_has "/libQRBLibCore\\.so\\.${version}\n" "/libQRBLibCore\\.so\\.${soversion} ->"
                  "/libQRBCommon\\.so\\.${version}\n" "/libQRBTrace\\.so\\.${version}\n")
  # The test doubles are not what an agent runs: their library has a package of its own.
  set(runtime_lacks "/include/" "\\.so ->" "/bin/" "/libQRBTesting" "/examples/")
  set(testing_depends "${runtime} \\(= ${version}\\)" "libstdc\\+\\+6")
  set(testing_has "/libQRBTesting\\.so\\.${version}\n" "/libQRBTesting\\.so\\.${soversion} ->")
  set(testing_lacks "/include/" "\\.so ->" "/bin/" "/libQRBLibCore" "/libQRBTrace")
  set(dev_depends "${runtime} \\(= ${version}\\)" "${testing} \\(= ${version}\\)" "libboost-dev")
  set(dev_has "/usr/include/QRBLibCore\\.h\n" "/usr/include/QRBLibCore/QRBVersion\\.h\n"
              "/usr/include/QRBCommon/QRBCommonExport\\.h\n"
              "/cmake/QRBLibCore/QRBLibCoreConfig\\.cmake\n"
              "/cmake/QRBLibCore/QRBLibCoreConfigVersion\\.cmake\n"
              "/pkgconfig/qrblibcore\\.pc\n" "/pkgconfig/qrbcommon\\.pc\n" "/libQRBLibCore\\.so ->"
              "/usr/include/QRBTrace/QRBTraceLine\\.h\n" "/usr/include/QRBTrace/QRBTraceExport\\.h\n"
              "/pkgconfig/qrbtrace\\.pc\n" "/libQRBTrace\\.so ->"
              "/usr/include/QRBTesting/QRBFakeConnection\\.h\n" "/pkgconfig/qrbtesting\\.pc\n")
  # The text form belongs to the trace library, not to the message library.
  set(dev_lacks "\\.so\\.${version}\n" "/bin/" "/QRBMessage/QRBMessageText\\.h")
  set(tool_depends "${runtime} \\(= ${version}\\)" "libstdc\\+\\+6")
  set(tool_has "/usr/bin/qrbreplay\n" "/usr/share/man/man1/qrbreplay\\.1\\.gz\n"
               "/usr/share/doc/qrbreplay/examples/README\\.md\n"
               "/usr/share/doc/qrbreplay/examples/migration\\.jsonl\n"
               "/usr/share/doc/qrbreplay/examples/host-down\\.jsonl\n"
               "/usr/share/doc/qrbreplay/examples/alerts\\.jsonl\n"
               "/usr/share/doc/qrbreplay/examples/migration-timeline\\.svg\n")
  set(tool_lacks "/include/" "/lib/")
  set(packages "")
  foreach(kind IN ITEMS runtime testing dev tool)
    if(kind STREQUAL "runtime")
      set(package ${runtime})
    elseif(kind STREQUAL "testing")
      set(package ${testing})
    elseif(kind STREQUAL "dev")
      set(package libqrblibcore-dev)
    else()
      set(package qrbreplay)
    endif()
    list(APPEND packages ${package})
    file(GLOB deb ${work}/debs/${package}_${QRB_VERSION}_*.deb)
    expect("No package ${package} in ${work}/debs" deb)
    run(dpkg-deb -f ${deb} Depends)
    foreach(pattern IN LISTS ${kind}_depends)
      expect("${package}: Depends '${out}' lacks ${pattern}" out MATCHES "${pattern}")
    endforeach()
    run(dpkg-deb -c ${deb})
    string(REGEX REPLACE "[^\n]* \\./" "/" contents "${out}")
    # Every package: its copyright file and its Debian changelog.
    foreach(pattern IN LISTS ${kind}_has ITEMS "/usr/share/doc/${package}/copyright\n"
                                                 "/usr/share/doc/${package}/changelog\\.gz\n")
      expect("${package} lacks ${pattern}:\n${contents}" contents MATCHES "${pattern}")
    endforeach()
    foreach(pattern IN LISTS ${kind}_lacks)
      expect("${package} holds ${pattern}:\n${contents}" NOT contents MATCHES "${pattern}")
    endforeach()
    # No maintainer scripts: the libraries reach the linker's cache through a
    # trigger, and nothing else needs doing on installation or removal.
    run(dpkg-deb -I ${deb})
    expect("${package} has maintainer scripts:\n${out}" NOT out MATCHES "(pre|post)(inst|rm)")
    run(dpkg-deb -x ${deb} ${work}/root)
  endforeach()
  file(GLOB debs ${work}/debs/*.deb)
  foreach(package IN ITEMS ${runtime} ${testing})
    file(GLOB deb ${work}/debs/${package}_${QRB_VERSION}_*.deb)
    run(dpkg-deb -I ${deb} triggers)
    expect("${package}: triggers '${out}'" out STREQUAL "activate-noawait ldconfig\n")
  endforeach()
  find_program(lintian lintian)
  if(lintian)
    # A build for another prefix than /usr (this suite's, for /usr/local) keeps
    # its libraries in lib/, not in the multiarch directory that a build for
    # /usr (`make package`, which runs lintian with no exception) has.
    set(suppressed "")
    if(NOT QRB_LIBDIR MATCHES "/")
      set(suppressed --suppress-tags pkg-config-unavailable-for-cross-compilation)
    endif()
    run(${lintian} --fail-on error,warning ${suppressed} ${debs})
  else()
    message(STATUS "lintian is not installed: the packages were not checked with it")
  endif()

  # Installed and then removed, the packages leave nothing behind: a scratch
  # root with a dpkg database of its own and nothing else (their dependencies
  # on the system's libraries are not there, hence --force-depends).
  set(dpkg_root ${work}/dpkg-root)
  file(MAKE_DIRECTORY ${dpkg_root}/var/lib/dpkg/info ${dpkg_root}/var/lib/dpkg/updates)
  file(TOUCH ${dpkg_root}/var/lib/dpkg/status ${dpkg_root}/var/lib/dpkg/available)
  set(dpkg dpkg --root=${dpkg_root} --force-not-root --force-depends --force-script-chrootless)
  run(${dpkg} --install ${debs})
  file(GLOB_RECURSE installed RELATIVE ${dpkg_root} ${dpkg_root}/usr/*)
  expect("Nothing was installed into ${dpkg_root}" installed)
  foreach(step IN ITEMS remove purge)
    run(${dpkg} --${step} ${packages})
    file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${dpkg_root} ${dpkg_root}/*)
    list(FILTER left EXCLUDE REGEX "^var(/lib(/dpkg(/.*)?)?)?$")
    expect("After --${step}, the packages left behind: ${left}" NOT left)
  endforeach()
  run(${dpkg} --get-selections)
  expect("After --purge, dpkg still knows: ${out}" NOT out MATCHES "[^ \t\n]")
  # info/format is the database's own.
  file(GLOB left ${dpkg_root}/var/lib/dpkg/info/*)
  list(FILTER left EXCLUDE REGEX "/info/format$")
  expect("After --purge, dpkg keeps: ${left}" NOT left)
  # Programs linked against the runtime package depend on it through its
  # shlibs file, for every patch release of this SONAME.
  file(GLOB deb ${work}/debs/${runtime}_${QRB_VERSION}_*.deb)
  run(dpkg-deb -I ${deb} shlibs)
  expect("${runtime}: shlibs '${out}' lacks libQRBLibCore"
         out MATCHES "libQRBLibCore ${soversion} ${runtime} \\(>= ${version}\\)")
  expect("${runtime}: shlibs '${out}' names libQRBTesting" NOT out MATCHES "libQRBTesting")
  file(GLOB deb ${work}/debs/${testing}_${QRB_VERSION}_*.deb)
  run(dpkg-deb -I ${deb} shlibs)
  expect("${testing}: shlibs '${out}'"
         out MATCHES "^libQRBTesting ${soversion} ${testing} \\(>= ${version}\\)\n+$")

  build_consumer(${work}/build -DCMAKE_PREFIX_PATH=${work}/root/usr)
  run_programs(${work}/build)
  run(${clean_env} ${work}/root/usr/bin/qrbreplay ${QRB_SOURCE_DIR}/examples/migration.jsonl)

  # The manual page as man shows it: no warning from groff, the sections a
  # reader looks for with the three forms of the command, and the NAME line
  # that whatis and apropos index (lexgrog reads it as mandb does).
  set(page ${work}/root/usr/share/man/man1/qrbreplay.1.gz)
  find_program(man man)
  find_program(lexgrog lexgrog)
  if(man AND lexgrog)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 LC_ALL=C.UTF-8
                            ${man} --warnings -l ${page}
                    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
    expect("man -l ${page} failed (${result}): ${warnings}" result EQUAL 0)
    expect("man --warnings -l ${page} warns:\n${warnings}" NOT warnings)
    foreach(section IN ITEMS NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES
                             "SEE ALSO")
      expect("The manual page has no ${section} section:\n${text}" text MATCHES "\n${section}\n")
    endforeach()
    foreach(form IN ITEMS "qrbreplay \\[OPTION\\]\\.\\.\\. \\[TRACE\\]"
                          "qrbreplay generate \\[OPTION\\]" "qrbreplay --help \\| --version"
                          "Replay options" "Generate options" "\\.NAME\\.PID\\.N\\.tmp"
                          "/usr/share/doc/qrbreplay/examples/")
      expect("The manual page lacks ${form}:\n${text}" text MATCHES "\n +${form}")
    endforeach()
    run(${lexgrog} ${page})
    expect("lexgrog ${page}: ${out}"
           out MATCHES ": \"qrbreplay - replay traces of agent messages through QRBLibCore\"")
  else()
    message(STATUS "man or lexgrog (man-db) is not installed: the manual page was not checked")
  endif()

else()
  message(FATAL_ERROR "Unknown QRB_WAY '${QRB_WAY}'")
endif()

file(REMOVE_RECURSE ${work})
