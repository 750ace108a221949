# cmake -P script: cuts the README's example programs and the output each
# shows out of README.md (ReadmeExamples.cmake), for builds outside the build
# tree (tests/package). Writes <name>.cpp and <name>.txt for each example.
#   -DREADME=<README.md> -DOUT_DIR=<directory>
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ReadmeExamples.cmake)
file(MAKE_DIRECTORY "${OUT_DIR}")
qrb_readme_examples("${README}" "${OUT_DIR}" names)
