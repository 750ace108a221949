# cmake -P script: checks what the library exports of the event bus, with nm.
#   -DNM=<nm> -DLIBRARY=<libQRBLibCore.so>
# Fails when a symbol of QRB::Details other than the protocol class
# QRB::Details::QRBSubscriberList and the two words its inline snapshots read (the
# thread's hazards and the leave mode) is exported, when a dispatcher template
# exports a member besides its documented interface (a lambda-typed helper, a
# private step of the protocol), or when an instantiation the library promises
# its modules is missing. Prints "SKIPPED" (which the test treats as skipped)
# when nm is not available.
if(NOT NM OR NOT EXISTS "${NM}")
  message("SKIPPED: no nm to list the exported symbols with")
  return()
endif()
execute_process(COMMAND "${NM}" -D --defined-only -C "${LIBRARY}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(interface QRBDispatcher ~QRBDispatcher QRBLoggedEventDispatcher ~QRBLoggedEventDispatcher
    subscribe subscribeScoped unsubscribe unsubscribeAll getSubscribers handleEvent handleEventLoss
    genericSide typedSide)
set(problems "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>(<arguments>)": the name is what precedes the arguments.
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.*)$")
    continue()
  endif()
  set(symbol "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "\\(.*$" "" name "${symbol}")
  if(name MATCHES "QRB::Details::" AND NOT name MATCHES "^QRB::Details::QRBSubscriberList::"
     AND NOT name MATCHES "^QRB::Details::QRBStdSync::(threadHazards|leaveModeWord)$")
    list(APPEND problems "outside the protocol class: ${symbol}")
  elseif(name MATCHES "^QRB::QRB(Logged[A-Za-z]*)?Dispatcher<.*>::([^:<>]+)(<.*>)?$")
    list(FIND interface "${CMAKE_MATCH_2}" known)
    if(known EQUAL -1 OR CMAKE_MATCH_3)
      list(APPEND problems "not in the dispatcher's interface: ${symbol}")
    endif()
  endif()
endforeach()

# Instantiations the library promises: every member of the typed dispatchers, the logged
# dispatchers' constructor, destructor and handleEvent, the audit ones' constructor and
# destructor only.
set(promised "QRB::Details::QRBSubscriberList::enterSlow(")
foreach(type QRBEvent QRBRequestProgressData QRBStartupEvent QRBRestartEvent QRBEnvConfigEvent
             QRBEnvStatusEvent QRBAlertData QRBResourceAlertData QRBServerGroupAlertData)
  foreach(member handleEvent handleEventLoss subscribe subscribeScoped unsubscribe getSubscribers)
    list(APPEND promised "QRB::QRBDispatcher<QRB::${type}>::${member}(")
  endforeach()
  if(NOT type MATCHES "^(QRBEvent|QRBRequestProgressData)$")
    list(APPEND promised "QRB::QRBLoggedEventDispatcher<QRB::${type}>::handleEvent(")
  endif()
endforeach()
list(APPEND promised "QRB::QRBDispatcher<QRB::QRBAuditEvent>::QRBDispatcher("
     "QRB::QRBLoggedEventDispatcher<QRB::QRBAuditEvent>::~QRBLoggedEventDispatcher(")
foreach(symbol IN LISTS promised)
  string(FIND "${listing}" " ${symbol}" at)
  if(at EQUAL -1)
    list(APPEND problems "missing: ${symbol}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${LIBRARY} exports what it should not, or lacks what it promises:\n  ${text}")
endif()
message("The event bus exports its interface and the protocol class only.")
