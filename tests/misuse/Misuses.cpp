// Mistakes a module author makes that must not compile, each with a message that says what to
// do instead. Built once as it stands (every line the right way, so it must compile cleanly)
// and once per mistake with QRB_MISUSE set to it, where the build must fail with the message
// the test names (CheckCompileFails.cmake).
#include <memory>
#include <string>

#include "QRBLibCore/QRBEnvEvents.h"
#include "QRBLibCore/QRBErrors.h"
#include "QRBLibCore/QRBMakeEvent.h"

namespace QRBTest {

struct Host {
  std::string name;
};

const QRB::QRBErrorMap kErrors = {{-201, "Host %s has no room"}};

QRB::QRBEvent publishStatus(const QRB::QRBEID& vm, const QRB::QRBEID& host) {
#if QRB_MISUSE == 1
  // A std::shared_ptr payload.
  return QRB::QRBEvent(std::make_shared<QRB::QRBEnvStatusEvent>(vm, host, QRB::QRBEnvStatus(1, 0),
                                                                QRB::QRBEnvStatus()));
#elif QRB_MISUSE == 2
  // A type that is no record.
  (void)vm;
  (void)host;
  return QRB::makeEvent<Host>();
#else
  return QRB::makeEvent<QRB::QRBEnvStatusEvent>(vm, host, QRB::QRBEnvStatus(1, 0),
                                                QRB::QRBEnvStatus());
#endif
}

std::string describe(const Host& host) {
  std::string text;
#if QRB_MISUSE == 3
  // A class as a format argument.
  QRB::formatError(kErrors, -201, &text, host);
#else
  QRB::formatError(kErrors, -201, &text, host.name);
#endif
  return text;
}

}  // namespace QRBTest
