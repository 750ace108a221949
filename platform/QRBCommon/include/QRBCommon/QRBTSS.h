/// @file
/// Per-thread storage keys of the common runtime.
///
/// Each key names one pointer slot per thread. A key's destructor, if given, is
/// called when a thread ends with a non-null value in its slot (the value is
/// cleared first). Threads never see each other's values.
///
/// Results are 0 on success and nonzero on failure (no key could be made, an
/// unknown key).
#pragma once

#include <cstdint>

#include "QRBCommon/QRBCommonExport.h"

namespace QRB {

using TSSDestructor = void (*)(void*);

QRBCOMMON_EXPORT int TSS_key_create(std::uint32_t* key, TSSDestructor destructor);
QRBCOMMON_EXPORT int TSS_key_delete(std::uint32_t key);
QRBCOMMON_EXPORT void* TSS_get(std::uint32_t key);
QRBCOMMON_EXPORT int TSS_set(std::uint32_t key, void* value);

}  // namespace QRB
