// A module that drops the result of subscribeScoped has unsubscribed at once, silently; the
// compiler says so. Built twice by the tests: as it stands (every result is kept, so it must
// compile cleanly), and with QRB_DROP_RESULTS, where each line drops a subscription and the
// build must fail with -Werror on a nodiscard diagnostic (CheckDroppedSubscription.cmake).
#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBSubscription.h"

namespace QRBTest {

struct DroppedRecord {};
using Dispatcher = QRB::QRBDispatcher<DroppedRecord>;

QRB::QRBSubscription watch(Dispatcher& dispatcher, const Dispatcher::ReceiverHandle& receiver) {
  return dispatcher.subscribeScoped(receiver, 0);
}

void subscribeAll(Dispatcher& dispatcher, const Dispatcher::ReceiverHandle& receiver) {
#ifdef QRB_DROP_RESULTS
  dispatcher.subscribeScoped(receiver, 0);  // the dispatcher's own member
  watch(dispatcher, receiver);              // any function that returns a subscription
#else
  const QRB::QRBSubscription kept = dispatcher.subscribeScoped(receiver, 0);
  const QRB::QRBSubscription alsoKept = watch(dispatcher, receiver);
#endif
}

}  // namespace QRBTest
