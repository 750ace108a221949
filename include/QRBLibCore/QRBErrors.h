/// @file
/// Error maps, formatting of an error code into a text, and the per-thread last
/// error.
///
/// @code
///   // A module's map: texts are printf-style formats kept alive by the module.
///   static QRB::QRBErrorMap moduleErrors = {{-100, "Template %s not found"}};
///   QRB::addErrorMap(&moduleErrors);                  // from any thread, at any time
/// @endcode
///
/// @code
///   std::string text;
///   QRB::formatError(moduleErrors, -100, &text, "web");   // "Template web not found"
///   QRB::formatErrorWithCode(QRB::QRBLibErrors, -3);      // "#-3 The request was cancelled"
/// @endcode
///
/// @code
///   QRB::setLastErrorData(QRB::QRBRequestErrorData(-6, "bad id"));
///   const QRB::QRBRequestErrorData& last = QRB::getLastErrorData();   // this thread's
/// @endcode
///
/// Lookup order: the map given to the call, then every registered map in the
/// order of registration; QRBLibErrors is registered first, at load. A code no
/// map knows gives `"unknown error : <code>"` and false. Formatted texts are cut
/// to 4095 characters.
///
/// Not supported: removing a registered map, or changing a map once it is
/// registered (lookups do not lock). A map's texts must outlive its use. The
/// arguments given to formatError must match the conversions of the text that
/// the code selects. The library itself formats without arguments only in
/// defaultHandleError, which gives the text as it stands ("%%" still gives "%",
/// any other conversion stays as written).
///
/// Thread safety: maps may be registered from any number of threads at once
/// (modules that load at the same time), also while other threads look codes
/// up. A lookup takes no lock and sees the registry as it was before or after
/// a registration that runs meanwhile, never in between; once addErrorMap has
/// returned, every lookup that starts later sees the map. A child process that
/// fork() made while another thread was registering registers and looks up
/// like its parent. The registry's memory grows with the number of maps
/// registered (a few pointers each). The last
/// error is per thread and takes no lock: one thread never sees another's
/// record. getLastErrorData's reference is valid until the calling thread ends;
/// using the last error from static destructors that run after the library's
/// own is not supported.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>

#include "QRBLibCore/QRBLibCoreExport.h"
#include "QRBLibCore/QRBRequestErrorData.h"

namespace QRB {

/// A code and its printf-style text. The texts are static strings of the map's
/// owner.
using QRBErrorMap = std::map<std::int32_t, const char*>;

/// The failures of the request framework: -2 time-out, -3 cancelled, -4
/// connection closed, -5 unparsable agent message, -6 invalid parameters, -7
/// invalid or missing vocabulary, -8 request not initialised, -18 no disk space.
/// Its texts take no arguments.
extern QRBLIBCORE_EXPORT QRBErrorMap QRBLibErrors;

/// Appends the address `map` to the registry; a map that is already listed
/// stays listed once, at its first place. The registry does not own the map,
/// so it takes an address, not a reference a temporary could bind to. A null
/// address is asserted and changes nothing. When memory runs out it throws
/// std::bad_alloc and the registry is as it was.
QRBLIBCORE_EXPORT void addErrorMap(const QRBErrorMap* map);

/// Formats the text of `code` with `args` into *out and returns true; for an
/// unknown code *out is `"unknown error : <code>"` and the result false. A null
/// `out` is asserted and gives false.
QRBLIBCORE_EXPORT bool vformatError(const QRBErrorMap& map, std::int32_t code, std::string* out,
                                    va_list args);
/// @copydoc vformatError
QRBLIBCORE_EXPORT bool formatError(const QRBErrorMap& map, std::int32_t code, std::string* out,
                                   ...);

/// `"#<code> <text>"`, the text as formatError gives it (known or not).
QRBLIBCORE_EXPORT std::string formatErrorWithCode(const QRBErrorMap& map, std::int32_t code, ...);

/// The calling thread's last error; code 0 and an empty message until set.
QRBLIBCORE_EXPORT void setLastErrorData(const QRBRequestErrorData& data);
/// @copydoc setLastErrorData
QRBLIBCORE_EXPORT const QRBRequestErrorData& getLastErrorData();

}  // namespace QRB
