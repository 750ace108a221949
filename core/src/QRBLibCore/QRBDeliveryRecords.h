// The library's one set of delivery records: the domain of QRBHazardProtocol.h over std::atomic
// and the table generations, shared by every dispatcher of the process. QRBDeliveryRecords.cpp
// gives what the protocol needs of the platform (the process-wide barrier, thread ends, fork())
// and the process-wide calls of QRBDispatcher.h; QRBSubscriberList.cpp makes the changes.
#pragma once

#include <cstdint>

#include "QRBHazardProtocol.h"
#include "QRBLibCore/QRBSubscriberList.h"
#include "QRBSubscriberTable.h"

namespace QRB {
namespace Details {

/// Records in blocks of 64: the first block is static (8 KiB), the others are allocated as the
/// process's live threads need them, up to 65,536 records; a thread beyond them, or whose block
/// could not be allocated, uses the shared record.
using QRBDeliveryDomain = QRBHazardDomain<QRBStdSync, QRBTables, 64, 1024>;

extern QRBDeliveryDomain deliveryRecords;

/// Gives the calling thread its record (setting the process up first, if nobody did); false when
/// the thread is ending or every record is taken.
bool claimRecord(QRBThreadHazards& hazards) noexcept;

}  // namespace Details
}  // namespace QRB
