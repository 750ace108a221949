// Parser factories of the three alert records, registered at load under
// "agent:alert", "agent:resource_alert" and "agent:server_group_alert".
//
// The records and their encodings belong to the data model, but the factory
// template belongs to this library, which sits above it; registering them
// here keeps the data model free of the library.
//
// A factory's write accepts its record type and the types derived from it, so
// a resource alert given to the plain alert factory is written as a plain
// alert (without its counter name). The message layer picks the factory by the
// record's run-time type name, which gives each record its own.
#include "QRBFunctionalityCore/QRBAlertData.h"
#include "QRBLibCore/QRBDerivedParserFactoryT.h"

namespace QRB {
namespace {

QRBDerivedParserFactoryT<QRBAlertData, QRBEventData, QRBAlertData, QRBAlertData::Reader,
                         QRBAlertData::Writer>
    alertFactory;

QRBDerivedParserFactoryT<QRBResourceAlertData, QRBEventData, QRBResourceAlertData,
                         QRBResourceAlertData::Reader, QRBResourceAlertData::Writer>
    resourceAlertFactory;

QRBDerivedParserFactoryT<QRBServerGroupAlertData, QRBEventData, QRBServerGroupAlertData,
                         QRBServerGroupAlertData::Reader, QRBServerGroupAlertData::Writer>
    serverGroupAlertFactory;

}  // namespace
}  // namespace QRB
