// The parser factories of the data model's three alert records, registered
// the way any module registers the records it brings: through
// QRBDerivedParserFactoryT, under "agent:alert", "agent:resource_alert" and
// "agent:server_group_alert" and under the records' type names. The core
// library registers only its own five records.
//
//   QRB::Replay::registerAlertFactories();   // the Replayer does it itself
//   auto* factory = Factory::factoryInternalData()->findByKey("agent:alert");
//
// The first call registers them; later calls do nothing. They stay
// registered until the process exits. A process that already has an alert
// factory of its own gets the registry's duplicate assertion, and its own
// factory stays registered.
//
// Thread safety: the first call is safe from any thread (a function-local
// static), but registering while other threads look factories up is not
// (QRBParserFactory.h); call it before starting them.
#pragma once

namespace QRB {
namespace Replay {

void registerAlertFactories();

}  // namespace Replay
}  // namespace QRB
