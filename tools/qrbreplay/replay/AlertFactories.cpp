#include "qrbreplay/replay/AlertFactories.h"

#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBLibCore/QRBDerivedParserFactoryT.h"

namespace QRB {
namespace Replay {
namespace {

template <class Record>
using FactoryOf = QRBDerivedParserFactoryT<Record, QRBEventData, Record, typename Record::Reader,
                                           typename Record::Writer>;

struct AlertFactories {
  FactoryOf<QRBAlertData> alert;
  FactoryOf<QRBResourceAlertData> resourceAlert;
  FactoryOf<QRBServerGroupAlertData> serverGroupAlert;
};

}  // namespace

void registerAlertFactories() {
  // A function-local static rather than objects at namespace scope: this is a
  // static library, whose unreferenced objects the linker would leave out.
  static const AlertFactories factories;
  (void)factories;
}

}  // namespace Replay
}  // namespace QRB
