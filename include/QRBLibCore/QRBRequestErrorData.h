/// @file
/// QRBRequestErrorData: the outcome of a request, a code and a text for people.
#pragma once

#include <cstdint>
#include <string>

#include "QRBLibCore/QRBLibCoreExport.h"

namespace QRB {

class QRBMessageIterator;

/// QRBRequestErrorData: the outcome of a request, a code and a text for people.
///
/// @code{.cpp}
///   const QRB::QRBRequestErrorData ok;                    // code 0, no text
///   const QRB::QRBRequestErrorData err(-2, "The request was timed out");
///   QRB::QRBMessageTree message;                          // any QRBMessageIterator will do
///   int rc = QRB::QRBRequestErrorData::Writer()(message, err);   // 0: into the element
///   QRB::QRBRequestErrorData back;
///   rc = QRB::QRBRequestErrorData::Reader()(message, back);      // 0: back == err
/// @endcode
///
/// Not a registered record: no parser factory and no key; it travels inside a
/// request's reply and is read and written with its own Reader and Writer.
///
/// Code 0 means success; failures are negative codes whose texts live in error
/// maps (QRBErrors.h). In an agent message the record is two values of the
/// current element: the code under id 1405 and the text under id 1224.
///
/// A plain value with no synchronisation of its own. Reader and Writer hold no
/// state; their copy and assignment do nothing.
///
/// Not supported: telling a half-read record from a whole one by the record
/// alone (a missing text leaves `code` changed; the reader's result says it).
/// Concurrent use of one object is the caller's to guard; copies are
/// independent.
class QRBLIBCORE_EXPORT QRBRequestErrorData {
 public:
  static constexpr std::uint32_t kCodeId = 1405;
  static constexpr std::uint32_t kMessageId = 1224;

  /// Also the default constructor: code 0 with an empty message.
  explicit QRBRequestErrorData(std::int32_t code = 0,
                               const std::string& message = std::string());
  QRBRequestErrorData(const QRBRequestErrorData& other);
  QRBRequestErrorData& operator=(const QRBRequestErrorData& other);
  ~QRBRequestErrorData();

  /// Reads the code, then the message. A missing code gives -1 and leaves
  /// both fields as they were; a missing message gives the iterator's result
  /// with the code already changed.
  class QRBLIBCORE_EXPORT Reader {
   public:
    Reader() = default;
    Reader(const Reader&) = default;
    Reader& operator=(const Reader&) { return *this; }

    int operator()(QRBMessageIterator const& it, QRBRequestErrorData& data) const;
  };

  /// Writes the code, then the message. A failed code write gives -1 and the
  /// message is not written; the message write's result is passed on as is.
  /// On a QRBMessageTree the write is all or nothing: when the message cannot
  /// be written (a nonzero result, or std::bad_alloc) the element is left as
  /// it was, its old code included. Through another iterator the code stays
  /// written.
  class QRBLIBCORE_EXPORT Writer {
   public:
    Writer() = default;
    Writer(const Writer&) = default;
    Writer& operator=(const Writer&) { return *this; }

    int operator()(QRBMessageIterator& it, QRBRequestErrorData const& data) const;
  };

  std::int32_t code;
  std::string message;
};

}  // namespace QRB
