/*
 * Formats a printf-style text in three passes, so that nothing is formatted until everything has
 * been checked. parse cuts the format into literal pieces and conversions, check walks those
 * pieces against the arguments, and formatChecked then hands each conversion to snprintf on its
 * own through putConversion and put, appending to one fixed buffer. The passes share the Piece
 * list and must consume arguments in the same order: a conversion's '*' values first, then its
 * value. textWithoutArguments stands apart and only collapses "%%".
 */
#include "QRBCheckedFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "QRBCommon/QRBFormat.h"

namespace QRB {
namespace Details {
namespace {

// What a conversion reads, as printf reads it.
enum class Reads {
  kNothing,  // %% and %m
  kInt,
  kLong,
  kLongLong,
  kIntMax,
  kSize,
  kPtrDiff,
  kWideChar,
  kDouble,
  kLongDouble,
  kText,
  kWideText,
  kPointer,
};

// A piece of the format: literal text, or one conversion with its own format (as written,
// '*' included) and the arguments it reads.
struct Piece {
  // Offset into the format. The piece holds no text of its own, so the format must outlive the
  // list.
  std::size_t start = 0;
  std::size_t length = 0;
  bool conversion = false;
  // Number of '*' in the conversion, 0 to 2 (width, precision). Each takes an int argument ahead
  // of the value.
  int stars = 0;
  Reads reads = Reads::kNothing;
  // Conversion letter. Formatting needs it only to tell %% from %m, which both read nothing.
  char letter = 0;
};

// Words an argument's kind for the mismatch messages. For integers the size is what decides a
// match, so it is named too.
std::string describe(const QRBFormatArgument& argument) {
  switch (argument.kind) {
    case QRBFormatArgument::Kind::kInteger:
      return "an integer of " + std::to_string(argument.size) + " bytes";
    case QRBFormatArgument::Kind::kDouble:
      return "a double";
    case QRBFormatArgument::Kind::kLongDouble:
      return "a long double";
    case QRBFormatArgument::Kind::kText:
      return "a text";
    case QRBFormatArgument::Kind::kWideText:
      return "a wide text";
    case QRBFormatArgument::Kind::kPointer:
      return "a pointer";
  }
  return "an argument";
}

// The size must be exact, since printf fetches an argument by its type's width. Signedness is not
// looked at, so %u takes an int. Where long and long long are both 8 bytes, %lld takes a long as
// well, while %d refuses it.
bool isInteger(const QRBFormatArgument& argument, std::size_t size) {
  return argument.kind == QRBFormatArgument::Kind::kInteger && argument.size == size;
}

bool matches(Reads reads, const QRBFormatArgument& argument) {
  using Kind = QRBFormatArgument::Kind;
  switch (reads) {
    case Reads::kNothing:
      return false;
    case Reads::kInt:
      return isInteger(argument, sizeof(int));
    case Reads::kLong:
      return isInteger(argument, sizeof(long));
    case Reads::kLongLong:
      return isInteger(argument, sizeof(long long));
    case Reads::kIntMax:
      return isInteger(argument, sizeof(std::intmax_t));
    case Reads::kSize:
      return isInteger(argument, sizeof(std::size_t));
    case Reads::kPtrDiff:
      return isInteger(argument, sizeof(std::ptrdiff_t));
    case Reads::kWideChar:
      return isInteger(argument, sizeof(std::wint_t));
    case Reads::kDouble:
      return argument.kind == Kind::kDouble;
    case Reads::kLongDouble:
      return argument.kind == Kind::kLongDouble;
    case Reads::kText:
      return argument.kind == Kind::kText;
    case Reads::kWideText:
      return argument.kind == Kind::kWideText;
    case Reads::kPointer:
      // %p prints any address, so text and wide text pointers match too. putConversion then picks
      // the member that goes with the kind.
      return argument.kind == Kind::kPointer || argument.kind == Kind::kText ||
             argument.kind == Kind::kWideText;
  }
  return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What conversion `letter` reads with the length modifier `length` ("" for none); false when
// printf gives the pair no meaning.
bool readsOf(char letter, const std::string& length, Reads* reads) {
  switch (letter) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      // A char or short is promoted to int when passed to a variadic function, so %hhd and %hd
      // read an int like %d. snprintf narrows the value itself.
      if (length.empty() || length == "hh" || length == "h") {
        *reads = Reads::kInt;
      } else if (length == "l") {
        *reads = Reads::kLong;
      } else if (length == "ll" || length == "q") {
        *reads = Reads::kLongLong;
      } else if (length == "j") {
        *reads = Reads::kIntMax;
      } else if (length == "z" || length == "Z") {
        *reads = Reads::kSize;
      } else if (length == "t") {
        *reads = Reads::kPtrDiff;
      } else {
        return false;
      }
      return true;
    case 'c':
      if (length.empty()) *reads = Reads::kInt;
      if (length == "l") *reads = Reads::kWideChar;
      // With any other length *reads keeps its old value. The caller drops the piece on false, so
      // that value is never used.
      return length.empty() || length == "l";
    case 'C':
      *reads = Reads::kWideChar;
      return length.empty();
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      // The l changes nothing here: %lf and %f both read a double.
      if (length.empty() || length == "l") *reads = Reads::kDouble;
      if (length == "L") *reads = Reads::kLongDouble;
      return length.empty() || length == "l" || length == "L";
    case 's':
      if (length.empty()) *reads = Reads::kText;
      if (length == "l") *reads = Reads::kWideText;
      return length.empty() || length == "l";
    case 'S':
      *reads = Reads::kWideText;
      return length.empty();
    case 'p':
      *reads = Reads::kPointer;
      return length.empty();
    case 'm':
    case '%':
      *reads = Reads::kNothing;
      return true;
    default:
      return false;
  }
}

// Cuts `format` into pieces; false with *problem for a conversion no argument may satisfy.
bool parse(const char* format, std::vector<Piece>* pieces, std::string* problem) {
  // For "x=%*d%%" the pieces are the literal at 0 of length 2, "%*d" at 2 of length 3 with one
  // star reading an int, and "%%" at 5 of length 2 reading nothing. On failure the list keeps the
  // pieces found so far, and the caller must not use them.
  const std::size_t size = std::strlen(format);
  std::size_t i = 0;
  int number = 0;
  while (i < size) {
    Piece piece;
    piece.start = i;
    if (format[i] != '%') {
      while (i < size && format[i] != '%') ++i;
      piece.length = i - piece.start;
      pieces->push_back(piece);
      continue;
    }
    // Counts every conversion, %% included, as check does, so both name the same one. In "100%% of
    // %d" the %d is conversion 2.
    ++number;
    const std::string which = "conversion " + std::to_string(number);
    piece.conversion = true;
    std::size_t at = i + 1;
    std::size_t digits = at;
    while (isDigit(format[digits])) ++digits;
    // Digits followed by '$' are a position, as in %1$d. This looks ahead without moving `at`,
    // because the same digits may be a width, as in %10d.
    if (digits > at && format[digits] == '$') {
      *problem = which + " names its argument by position, which is not supported";
      return false;
    }
    while (format[at] != '\0' && std::strchr("-+ #0'I", format[at]) != nullptr) ++at;
    if (format[at] == '*') {
      ++piece.stars;
      ++at;
    } else {
      while (isDigit(format[at])) ++at;
    }
    if (format[at] == '.') {
      ++at;
      if (format[at] == '*') {
        ++piece.stars;
        ++at;
      } else {
        while (isDigit(format[at])) ++at;
      }
    }
    // Catches the positions the first test cannot see: after a '*', as in %*1$d, or after a flag,
    // as in %-5$d.
    if (isDigit(format[at]) || format[at] == '$') {
      *problem = which + " names its argument by position, which is not supported";
      return false;
    }
    std::string length;
    // strchr also finds the terminating zero, so without the test for '\0' the loop would step
    // past the end of the format. Two letters suffice for hh and ll; in %llld the third l becomes
    // the conversion letter and is refused.
    while (format[at] != '\0' && std::strchr("hlqLjzZt", format[at]) != nullptr &&
           length.size() < 2) {
      length += format[at++];
    }
    const char letter = format[at];
    if (letter == '\0') {
      *problem = "the text ends inside " + which;
      return false;
    }
    // %n makes printf store through its argument instead of printing it, and Reads has no value
    // for that.
    if (letter == 'n') {
      *problem = which + " is %n, which is not supported";
      return false;
    }
    if (!readsOf(letter, length, &piece.reads)) {
      *problem = which + ", %" + length + letter + ", is not one printf knows";
      return false;
    }
    if (letter == '%' && piece.stars > 0) {
      *problem = which + " is %% with a '*', which is not supported";
      return false;
    }
    piece.letter = letter;
    i = at + 1;
    piece.length = i - piece.start;
    pieces->push_back(piece);
  }
  return true;
}

std::string plural(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// Checks the arguments against the pieces' conversions, in order.
bool check(const std::vector<Piece>& pieces, const QRBFormatArgument* args, std::size_t count,
           std::string* problem) {
  // The total is compared first so that the loop below can index args without a bounds test.
  // "%*.*f" needs 3: two stars and the double. If nothing is needed, args is never read.
  std::size_t needed = 0;
  for (const Piece& piece : pieces) {
    if (!piece.conversion) continue;
    needed += static_cast<std::size_t>(piece.stars) + (piece.reads == Reads::kNothing ? 0 : 1);
  }
  // More are ignored, as printf ignores them.
  if (needed > count) {
    *problem = "the text takes " + plural(needed, "argument") + ", " + std::to_string(count) +
               (count == 1 ? " was" : " were") + " given";
    return false;
  }
  // Index of the next argument, advanced by stars and values alike. For "%*d %s" the star takes
  // argument 0, the %d argument 1 and the %s argument 2.
  std::size_t next = 0;
  int number = 0;
  for (const Piece& piece : pieces) {
    if (!piece.conversion) continue;
    ++number;
    for (int star = 0; star < piece.stars; ++star, ++next) {
      if (!isInteger(args[next], sizeof(int))) {
        *problem = "argument " + std::to_string(next + 1) + " is " + describe(args[next]) +
                   ", and conversion " + std::to_string(number) + " takes an int for its '*' there";
        return false;
      }
    }
    if (piece.reads == Reads::kNothing) continue;
    if (!matches(piece.reads, args[next])) {
      *problem = "argument " + std::to_string(next + 1) + " is " + describe(args[next]) +
                 ", which conversion " + std::to_string(number) + " does not take";
      return false;
    }
    ++next;
  }
  return true;
}

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif

// snprintf of one conversion's own format with its '*' values and its argument.
template <class Value>
int put(char* at, std::size_t room, const char* spec, const int* stars, int starCount,
        Value value) {
  // The number of variadic arguments is fixed at compile time, so each count of stars needs its
  // own call.
  switch (starCount) {
    case 0:
      return std::snprintf(at, room, spec, value);
    case 1:
      return std::snprintf(at, room, spec, stars[0], value);
    default:
      return std::snprintf(at, room, spec, stars[0], stars[1], value);
  }
}

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Must run only after check has accepted the argument, because piece.reads alone decides which
// member is read. The casts give the value back the exact type the conversion fetches; passing a
// wider integer for %d would be undefined.
int putConversion(char* at, std::size_t room, const std::string& spec, const Piece& piece,
                  const int* stars, const QRBFormatArgument& arg, int savedErrno) {
  const char* s = spec.c_str();
  switch (piece.reads) {
    case Reads::kNothing:
      // Written without the spec, so a width is dropped: "%5%" gives a single "%".
      if (piece.letter == '%') return std::snprintf(at, room, "%%");
      {
        // %m is %s of the error text errno named when the call began.
        std::string asText = spec;
        asText.back() = 's';
        return put(at, room, asText.c_str(), stars, piece.stars, std::strerror(savedErrno));
      }
    case Reads::kInt:
      return put(at, room, s, stars, piece.stars, static_cast<int>(arg.integer));
    case Reads::kLong:
      return put(at, room, s, stars, piece.stars, static_cast<long>(arg.integer));
    case Reads::kLongLong:
      return put(at, room, s, stars, piece.stars, static_cast<long long>(arg.integer));
    case Reads::kIntMax:
      return put(at, room, s, stars, piece.stars, static_cast<std::intmax_t>(arg.integer));
    case Reads::kSize:
      return put(at, room, s, stars, piece.stars, static_cast<std::size_t>(arg.integer));
    case Reads::kPtrDiff:
      return put(at, room, s, stars, piece.stars, static_cast<std::ptrdiff_t>(arg.integer));
    case Reads::kWideChar:
      return put(at, room, s, stars, piece.stars, static_cast<std::wint_t>(arg.integer));
    case Reads::kDouble:
      return put(at, room, s, stars, piece.stars, arg.real);
    case Reads::kLongDouble:
      return put(at, room, s, stars, piece.stars, arg.longReal);
    case Reads::kText:
      return put(at, room, s, stars, piece.stars, arg.text);
    case Reads::kWideText:
      return put(at, room, s, stars, piece.stars, arg.wideText);
    case Reads::kPointer:
      return put(at, room, s, stars, piece.stars,
                 arg.kind == QRBFormatArgument::Kind::kPointer ? arg.pointer
                 : arg.kind == QRBFormatArgument::Kind::kText
                     ? static_cast<const void*>(arg.text)
                     : static_cast<const void*>(arg.wideText));
  }
  return -1;
}

}  // namespace

bool formatChecked(const char* format, const QRBFormatArgument* args, std::size_t count,
                   std::string* out, std::string* problem) {
  // Taken before anything else, since the allocations below may change errno and %m must show the
  // caller's.
  const int savedErrno = errno;
  std::vector<Piece> pieces;
  // check relies on a complete list of pieces, so it runs only if parse succeeded. Either one
  // failing leaves *out as it was.
  if (!parse(format, &pieces, problem) || !check(pieces, args, count, problem)) return false;

  // Written as vsnprintf writes into a buffer of kFormatBufferSize bytes: each piece where the
  // one before ended, none past the last byte but the terminating one.
  char buffer[kFormatBufferSize];
  std::size_t used = 0;
  // Highest value `used` may reach, which keeps one byte for snprintf's terminator.
  const std::size_t last = kFormatBufferSize - 1;
  std::size_t next = 0;
  for (const Piece& piece : pieces) {
    if (!piece.conversion) {
      // Near the end only what fits is copied: with 4090 characters used, a literal of 10 adds 5
      // and `used` stops at 4095.
      const std::size_t n = std::min(piece.length, last - used);
      std::memcpy(buffer + used, format + piece.start, n);
      used += n;
      continue;
    }
    // parse counts at most one '*' for the width and one for the precision, so two places are
    // enough.
    int stars[2] = {0, 0};
    for (int star = 0; star < piece.stars; ++star) {
      stars[star] = static_cast<int>(args[next++].integer);
    }
    const QRBFormatArgument none{};
    // %% and %m take no argument, so `next` must stay put; it may already be one past the last
    // argument.
    const QRBFormatArgument& arg = piece.reads == Reads::kNothing ? none : args[next++];
    // snprintf needs a terminated string with this conversion alone. Given the rest of the format,
    // it would go on to later conversions and read arguments that were not passed.
    const std::string spec(format + piece.start, piece.length);
    // Runs even when the buffer is full. The room is then 1, so only the terminator is written,
    // but an encoding error is still noticed.
    const int written =
        putConversion(buffer + used, kFormatBufferSize - used, spec, piece, stars, arg, savedErrno);
    // The arguments did match, so this is no mismatch: the result is true with an empty text, and
    // *problem is not set.
    if (written < 0) {
      out->clear();
      return true;
    }
    // snprintf returns the length it would have needed, which may exceed the room. Without the cap
    // the next piece would start outside the buffer.
    used = std::min(used + static_cast<std::size_t>(written), last);
  }
  // Assigned by length, because a literal piece at the end leaves no terminator and %c may have
  // written a zero character that belongs to the text.
  out->assign(buffer, used);
  return true;
}

// "50%% of %d" becomes "50% of %d".
std::string textWithoutArguments(const char* format) {
  std::string result;
  for (const char* c = format; *c != '\0' && result.size() < kFormatBufferSize - 1; ++c) {
    result += *c;
    // Skips the second '%' so that it cannot start another pair: "%%%d" gives "%%d". Reading c[1]
    // is within bounds, since c[0] is not the terminator.
    if (c[0] == '%' && c[1] == '%') ++c;
  }
  return result;
}

}  // namespace Details
}  // namespace QRB
