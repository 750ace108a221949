# cmake -P script: the manual page of qrbreplay, made by help2man from the
# tool's own --help, so the page says what the tool says and cannot drift
# from it; then compressed as Debian wants it.
#   -DHELP2MAN=<help2man> -DTOOL=<qrbreplay> -DVERSION=<x.y.z> -DOUT=<qrbreplay.1.gz>
string(REGEX REPLACE "\\.gz$" "" page "${OUT}")
execute_process(
  COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --section=1 "--version-string=${VERSION}"
          "--name=replay traces of agent messages through QRBLibCore"
          "--output=${page}" "${TOOL}"
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man on ${TOOL} failed (${result}):\n${errors}")
endif()
execute_process(COMMAND gzip -9n -f "${page}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip -9n ${page} failed (${result})")
endif()
