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

/// Enough for every thread a process runs at once; a thread beyond it uses the shared record.
/// The records are static and zero until used (512 KiB of address space).
constexpr std::uint32_t kRecords = 4096;
using QRBDeliveryDomain = QRBHazardDomain<QRBStdSync, QRBTables, kRecords>;

extern QRBDeliveryDomain deliveryRecords;

/// Gives the calling thread its record (setting the process up first, if nobody did); false when
/// the thread is ending or every record is taken.
bool claimRecord(QRBThreadHazards& hazards) noexcept;

}  // namespace Details
}  // namespace QRB
