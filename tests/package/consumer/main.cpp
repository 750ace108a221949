// An outside module: nothing but the umbrella header and QRB::LibCore.
#include <QRBLibCore.h>

#include <boost/make_shared.hpp>
#include <cstdio>

namespace {
class Counter : public QRB::QRBReceiver<QRB::QRBAlertData> {
 public:
  void handleEvent(const QRB::QRBAlertData&) override { ++count; }
  int count = 0;
};
}  // namespace

int main() {
  QRB::QRBLoggedEventDispatcher<QRB::QRBAlertData> dispatcher;
  boost::intrusive_ptr<Counter> counter(new Counter);
  dispatcher.typedSide().subscribe(counter, 0);
  dispatcher.handleEvent(QRB::QRBEvent(boost::make_shared<QRB::QRBAlertData>()));
  dispatcher.handleEvent(QRB::QRBEvent(boost::make_shared<QRB::QRBResourceAlertData>()));
  std::printf("delivered %d\n", counter->count);
  return counter->count == 2 ? 0 : 1;
}
