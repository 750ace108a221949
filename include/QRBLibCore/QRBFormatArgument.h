/// @file
/// @brief The format arguments of the checked formatError overloads (QRBErrors.h), each with
/// its kind, so that the library can check it against the conversion of the text that the code
/// selects before it formats anything.
///
/// The formatError and formatErrorWithCode overloads that take their arguments as a parameter
/// pack describe each argument here; a caller that has its arguments as a list (a wrapper that
/// forwards them) describes them itself and calls formatErrorChecked:
/// @code
///   const QRB::QRBFormatArgument args[] = {QRB::QRBFormatArgument("host-a"),
///                                          QRB::QRBFormatArgument(5000)};
///   QRB::formatErrorChecked(kModuleErrors, -201, &text, args, 2);
/// @endcode
///
/// What an argument may be: any integer, character, bool or enumeration (described by its
/// size after the default promotions); float, double or long double; a text (`const char*`,
/// `char*`, `std::string`, or a wide `const wchar_t*`); any object pointer or nullptr. Anything
/// else (a class, a function) does not compile, with a message that says so.
///
/// Not supported: keeping a QRBFormatArgument beyond the call it was made for (a text or
/// `std::string` argument is only pointed at).
///
/// Thread safety: values, with no state of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace QRB {
namespace Details {
template <class T>
struct QRBUnformattable : std::false_type {};
}  // namespace Details

/// One format argument: what it is, and its value.
struct QRBFormatArgument {
  enum class Kind : std::uint8_t {
    kInteger,     ///< `integer`, `size` bytes after the default promotions.
    kDouble,      ///< `real` (a float is promoted to double).
    kLongDouble,  ///< `longReal`.
    kText,        ///< `text`, a C string (or a std::string's).
    kWideText,    ///< `wideText`.
    kPointer,     ///< `pointer` (nullptr too).
  };

  /// Nothing: an argument of no kind any conversion takes.
  QRBFormatArgument() noexcept : kind(Kind::kPointer), size(0), isSigned(false), pointer(nullptr) {}

  /// Describes `value` (see the file's comment for what it may be).
  template <class T>
  explicit QRBFormatArgument(const T& value) noexcept : QRBFormatArgument() {
    using Type = std::decay_t<T>;
    if constexpr (std::is_enum_v<Type>) {
      setInteger(static_cast<std::underlying_type_t<Type>>(value));
    } else if constexpr (std::is_integral_v<Type>) {
      setInteger(value);
    } else if constexpr (std::is_same_v<Type, float> || std::is_same_v<Type, double>) {
      kind = Kind::kDouble;
      real = value;
    } else if constexpr (std::is_same_v<Type, long double>) {
      kind = Kind::kLongDouble;
      longReal = value;
    } else if constexpr (std::is_same_v<Type, const char*> || std::is_same_v<Type, char*>) {
      kind = Kind::kText;
      text = value;
    } else if constexpr (std::is_same_v<Type, std::string>) {
      kind = Kind::kText;
      text = value.c_str();
    } else if constexpr (std::is_same_v<Type, const wchar_t*> || std::is_same_v<Type, wchar_t*>) {
      kind = Kind::kWideText;
      wideText = value;
    } else if constexpr (std::is_same_v<Type, std::nullptr_t>) {
      kind = Kind::kPointer;
    } else if constexpr (std::is_pointer_v<Type> && std::is_object_v<std::remove_pointer_t<Type>>) {
      using Pointee = std::remove_cv_t<std::remove_pointer_t<Type>>;
      kind = Kind::kPointer;
      pointer = static_cast<const void*>(const_cast<const Pointee*>(value));
    } else {
      static_assert(Details::QRBUnformattable<Type>::value,
                    "a format argument is a number, a character, a text (const char*, "
                    "std::string, const wchar_t*) or an object pointer");
    }
  }

  Kind kind;
  std::uint8_t size;  ///< kInteger: its size in bytes after promotion.
  bool isSigned;      ///< kInteger: of a signed type after promotion.
  union {
    std::uint64_t integer;  ///< kInteger: the value's bits, sign-extended when signed.
    double real;
    long double longReal;
    const char* text;
    const wchar_t* wideText;
    const void* pointer;
  };

 private:
  template <class Integer>
  void setInteger(Integer value) noexcept {
    using Promoted = decltype(+value);
    kind = Kind::kInteger;
    size = static_cast<std::uint8_t>(sizeof(Promoted));
    isSigned = std::is_signed_v<Promoted>;
    if constexpr (std::is_signed_v<Promoted>) {
      integer = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    } else {
      integer = static_cast<std::uint64_t>(value);
    }
  }
};

}  // namespace QRB
