/// @file
/// Error maps, formatting of an error code into a text, and the per-thread last
/// error.
///
/// @code
///   // A module's map: texts are printf-style formats kept alive by the module.
///   static const QRB::QRBErrorMap moduleErrors = {{-100, "Template %s not found"}};
///   // Listed while the registration lives: from a module's static object, from its load
///   // until its unload (addErrorMap and removeErrorMap are the same by hand).
///   static const QRB::QRBErrorMapRegistration listed(&moduleErrors);
/// @endcode
///
/// @code
///   std::string text;
///   QRB::formatError(moduleErrors, -100, &text, "web");   // "Template web not found"
///   QRB::formatErrorWithCode(QRB::QRBLibErrors, -3);      // "#-3 The request was cancelled"
///   QRB::formatError(moduleErrors, -100, &text, 42);      // false: -100 takes a text, not 42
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
/// Format arguments are checked. formatError and formatErrorWithCode with at
/// least one format argument are templates that know each argument's type, and
/// check the arguments against the conversions of the text the code selects
/// before anything is formatted: one argument per conversion (and one int per
/// '*'; more are ignored, as printf ignores them), integers of the size the length modifier says
/// (%d an int-sized one, %ld a long, %zu a size_t; signedness is not checked), floating-point
/// numbers for %f and its kin (%Lf a long double), texts (`const char*`, `std::string`) for %s,
/// wide texts for %ls, pointers or texts for %p. When they match, the text is exactly what printf
/// gives. When they do not, nothing is formatted: formatError returns false with the text as it
/// stands in *out ("%%" gives "%", every other conversion stays as written), formatErrorWithCode
/// returns
/// `"#<code> "` and that text, and either writes one log entry (module
/// "QRBLibCore", level 3) naming the code and what does not match. Refused
/// whatever the arguments: %n, and arguments named by position (%1$s). A class
/// argument does not compile. The C varargs forms below are the interface's,
/// unchecked: a call with no format argument reaches them (its text must then
/// take none), and so does a caller that holds a va_list (vformatError).
///
/// Taking a map back: removeErrorMap, or the registration's destructor, takes
/// one listing back; after the last, it waits until no lookup still reads the
/// map, and from then on none does, so the map (and the module that holds it)
/// may go. A module unloaded with dlclose takes its maps back first (the
/// README's "Unloading a module"). The wait is short: lookups take no lock and
/// end without waiting for anything.
///
/// Not supported: changing a map while it is registered (lookups do not lock);
/// using a map that was taken back, through another registration of it or by
/// giving it to formatError, after its owner let it go. A map's texts must
/// outlive its use. removeErrorMap from inside a lookup of the same thread (no
/// code of the caller runs inside one, so only a signal handler could) is
/// refused with -1 and an assertion; lookups and registrations from signal
/// handlers. The library itself formats without arguments only in
/// defaultHandleError, which gives the text as it stands ("%%" still gives "%",
/// any other conversion stays as written).
///
/// Thread safety: maps may be registered and taken back from any number of
/// threads at once (modules that load and unload at the same time), also while
/// other threads look codes up. A lookup takes no lock and sees the registry as
/// it was before or after a registration or removal that runs meanwhile, never
/// in between; once addErrorMap has returned, every lookup that starts later
/// sees the map, and once removeErrorMap has taken its last listing back, no
/// lookup reads it. A removal waits only for the lookups that were running when
/// it took the map out, never for later ones. A child process that fork() made
/// while other threads were registering, removing or looking up registers,
/// removes and looks up like its parent. The registry's memory grows with the
/// number of maps listed (a few pointers each), not with the registrations or
/// removals made, and a removal costs a read of one word per thread that ever
/// looked codes up at once. The last error is per thread and takes no lock: one
/// thread never sees another's record. getLastErrorData's reference is valid
/// until the calling thread ends; using the last error from static destructors
/// that run after the library's own is not supported.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "QRBLibCore/QRBFormatArgument.h"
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

/// Lists `map` once more: a map not listed yet is appended to the registry; one
/// already listed keeps its place and counts one listing more, which lookups
/// cannot tell from a second entry behind the first (the first always answers
/// first). The registry does not own the map, so it takes an address, not a
/// reference a temporary could bind to. A null address is asserted and changes
/// nothing. When memory runs out it throws std::bad_alloc and the registry is as
/// it was.
QRBLIBCORE_EXPORT void addErrorMap(const QRBErrorMap* map);

/// Takes one listing of `map` back: 0, or -1 when `map` is not listed (never
/// added, or all its listings taken back already; QRBLibErrors's own listing is
/// not one to take). A map added n times is taken out by the n-th call: until
/// then it keeps its place, as if the latest listing had gone. When the last
/// listing goes, the call returns once no lookup still reads the map; lookups
/// that start meanwhile do not see it, and it waits only for those that were
/// running. A null address is asserted and gives -1, and so does a call from
/// inside a lookup of the same thread. It never throws and allocates nothing.
QRBLIBCORE_EXPORT int removeErrorMap(const QRBErrorMap* map);

/// A listing of one map, from its construction (addErrorMap) until it is reset,
/// assigned or destroyed (removeErrorMap). Movable, not copyable: each
/// registration takes back exactly the listing it made. A module keeps one as a
/// static object, so that its map is listed from its load to its unload:
/// @code
///   static const QRB::QRBErrorMapRegistration listed(&kModuleErrors);
/// @endcode
/// A default-constructed one, or one moved from, lists nothing. Thread safety:
/// as addErrorMap and removeErrorMap; one object is not itself synchronised.
class QRBLIBCORE_EXPORT QRBErrorMapRegistration {
 public:
  QRBErrorMapRegistration() noexcept = default;
  /// addErrorMap(map); throws what it throws, and then lists nothing. A null
  /// `map` is asserted and lists nothing.
  explicit QRBErrorMapRegistration(const QRBErrorMap* map);
  QRBErrorMapRegistration(QRBErrorMapRegistration&& other) noexcept;
  QRBErrorMapRegistration& operator=(QRBErrorMapRegistration&& other) noexcept;
  QRBErrorMapRegistration(const QRBErrorMapRegistration&) = delete;
  QRBErrorMapRegistration& operator=(const QRBErrorMapRegistration&) = delete;
  ~QRBErrorMapRegistration();

  /// Takes the listing back now (removeErrorMap); nothing when there is none.
  void reset() noexcept;
  /// The map listed, or null.
  const QRBErrorMap* map() const noexcept { return listed; }

 private:
  const QRBErrorMap* listed = nullptr;
};

/// Formats the text of `code` with `args` into *out and returns true; for an
/// unknown code *out is `"unknown error : <code>"` and the result false. A null
/// `out` is asserted and gives false. Unchecked: `args` must match the text's
/// conversions.
QRBLIBCORE_EXPORT bool vformatError(const QRBErrorMap& map, std::int32_t code, std::string* out,
                                    va_list args);
/// @copydoc vformatError
QRBLIBCORE_EXPORT bool formatError(const QRBErrorMap& map, std::int32_t code, std::string* out,
                                   ...);

/// `"#<code> <text>"`, the text as formatError gives it (known or not).
/// Unchecked, as vformatError.
QRBLIBCORE_EXPORT std::string formatErrorWithCode(const QRBErrorMap& map, std::int32_t code, ...);

/// The checked formatError of the overload below, for `count` arguments described
/// in `args` (QRBFormatArgument.h): for a caller that has its arguments as a list.
QRBLIBCORE_EXPORT bool formatErrorChecked(const QRBErrorMap& map, std::int32_t code,
                                          std::string* out, const QRBFormatArgument* args,
                                          std::size_t count);
/// The checked formatErrorWithCode of the overload below, for described arguments.
QRBLIBCORE_EXPORT std::string formatErrorWithCodeChecked(const QRBErrorMap& map, std::int32_t code,
                                                         const QRBFormatArgument* args,
                                                         std::size_t count);

/// formatError with its format arguments checked against the conversions of
/// the text the code selects: true with the formatted text when they match;
/// when they do not, false with the text as it stands and a log entry (see the
/// file's comment). An unknown code gives false and `"unknown error : <code>"`,
/// whatever the arguments.
template <class First, class... Rest>
bool formatError(const QRBErrorMap& map, std::int32_t code, std::string* out, const First& first,
                 const Rest&... rest) {
  const QRBFormatArgument args[] = {QRBFormatArgument(first), QRBFormatArgument(rest)...};
  return formatErrorChecked(map, code, out, args, 1 + sizeof...(Rest));
}

/// formatErrorWithCode with its format arguments checked, as formatError's:
/// `"#<code> "` and the text formatError gives.
template <class First, class... Rest>
std::string formatErrorWithCode(const QRBErrorMap& map, std::int32_t code, const First& first,
                                const Rest&... rest) {
  const QRBFormatArgument args[] = {QRBFormatArgument(first), QRBFormatArgument(rest)...};
  return formatErrorWithCodeChecked(map, code, args, 1 + sizeof...(Rest));
}

/// The calling thread's last error; code 0 and an empty message until set.
QRBLIBCORE_EXPORT void setLastErrorData(const QRBRequestErrorData& data);
/// @copydoc setLastErrorData
QRBLIBCORE_EXPORT const QRBRequestErrorData& getLastErrorData();

}  // namespace QRB
