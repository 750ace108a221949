// The checked formatError and formatErrorWithCode: with format arguments, every argument is
// checked against the conversions of the text the code selects; a match formats exactly as
// printf does, a mismatch formats nothing and says so in the result and in one log entry.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "QRBCommon/QRBLog.h"
#include "QRBLibCore/QRBErrors.h"

namespace {

using QRB::formatError;
using QRB::formatErrorWithCode;
using QRB::QRBErrorMap;

// One code serves all the table cases, because each case builds a map of its own. The mismatch
// test spells the number out in the log text it expects, so the two have to change together.
constexpr std::int32_t kCode = -9000;

// The interface's C varargs forms are still there, as they were.
[[maybe_unused]] constexpr auto kVarargsForm =
    static_cast<bool (*)(const QRBErrorMap&, std::int32_t, std::string*, ...)>(&formatError);
// The cast picks the overload with exactly this signature, so the file stops compiling if that
// form goes or changes. Nothing calls this one, hence maybe_unused.
[[maybe_unused]] constexpr auto kVarargsWithCode =
    static_cast<std::string (*)(const QRBErrorMap&, std::int32_t, ...)>(&formatErrorWithCode);

// What printf itself gives, the oracle of every match.
__attribute__((format(printf, 1, 2))) std::string printed(const char* format, ...) {
  // Holds 4095 characters and the terminator; vsnprintf cuts anything longer. The outputs expected
  // through this helper are far shorter.
  char buffer[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Unscoped, so it promotes to an integer as an argument and is expected to print as 7 under %d.
enum Color { kRed = 7 };
// The value needs more than 32 bits: its low 32 bits are all zero, so a formatter that narrowed it
// to an int would print 0 instead of 1099511627776.
enum class Size : long { kHuge = 1L << 40 };

// One row of a table, shared by two tests that read `expected` differently: the matching test
// takes it as the whole formatted text, the mismatch test as the reason that ends the log entry.
struct Case {
  const char* name;
  const char* text;
  // Wraps the formatting call so that rows with different argument types fit in one array.
  // QRB_CALL captures by reference, so the locals a row names must live until the loop has run it.
  std::function<bool(const QRBErrorMap&, std::string*)> call;
  std::string expected;
};

// Each case's text is the map's only one; the call formats it with the case's arguments.
#define QRB_CALL(...)                                 \
  [&](const QRBErrorMap& map, std::string* out) {     \
    return formatError(map, kCode, out, __VA_ARGS__); \
  }

TEST(CheckedFormatTest, MatchingArgumentsFormatExactlyAsPrintfDoes) {
  const char* const text = "text";
  const std::string owned = "owned";
  const wchar_t* const wide = L"wide";
  int local = 0;
  // Where `printed` gives the expected text, its arguments are already in the form printf needs:
  // true is written as 1, kRed as 7, and 300 for %hhu as an unsigned char, which is 300 - 256 =
  // 44. Rows that print std::string or only plain text spell the result out.
  const Case cases[] = {
      {"the README's", "Host %s has no room for %d more environments", QRB_CALL("host-b", 3),
       printed("Host %s has no room for %d more environments", "host-b", 3)},
      {"std::string for %s", "[%s] [%s]", QRB_CALL(owned, text), "[owned] [text]"},
      {"flags, width, precision", "%5.2f|%-6s|%+d|%05d|%#x|%o",
       QRB_CALL(3.14159, "ab", 7, 42, 255u, 8),
       printed("%5.2f|%-6s|%+d|%05d|%#x|%o", 3.14159, "ab", 7, 42, 255u, 8)},
      {"'*' width and precision", "[%*d] [%-*d] [%.*s] [%*.*f]",
       QRB_CALL(5, 42, 4, 7, 3, "abcdef", 8, 2, 2.5),
       printed("[%*d] [%-*d] [%.*s] [%*.*f]", 5, 42, 4, 7, 3, "abcdef", 8, 2, 2.5)},
      {"promoted: char, short, bool, enum", "%c %hd %d %d %hhu",
       QRB_CALL('A', short{-3}, true, kRed, 300),
       printed("%c %hd %d %d %hhu", 'A', short{-3}, 1, 7, static_cast<unsigned char>(300))},
      {"sized integers", "%ld %lld %zu %jd %td %lu %llx",
       QRB_CALL(-5L, -6LL, std::size_t{7}, std::intmax_t{8}, std::ptrdiff_t{9}, 10UL, 0xabcULL),
       printed("%ld %lld %zu %jd %td %lu %llx", -5L, -6LL, std::size_t{7}, std::intmax_t{8},
               std::ptrdiff_t{9}, 10UL, 0xabcULL)},
      {"a scoped enumeration of long", "%ld", QRB_CALL(Size::kHuge), printed("%ld", 1L << 40)},
      {"float promoted, long double", "%g %e %Lf %a", QRB_CALL(1.5f, 2.0, 3.25L, 0.5),
       printed("%g %e %Lf %a", 1.5, 2.0, 3.25L, 0.5)},
      {"pointers", "%p %p %p", QRB_CALL(&local, nullptr, text),
       printed("%p %p %p", static_cast<void*>(&local), static_cast<void*>(nullptr),
               static_cast<const void*>(text))},
      {"wide text", "%ls and %lc", QRB_CALL(wide, wint_t{L'x'}),
       printed("%ls and %lc", wide, L'x')},
      {"percent signs", "100%% of %s%%", QRB_CALL("disk"), "100% of disk%"},
      {"more arguments than conversions", "only %s", QRB_CALL("this", 42, 3.5), "only this"},
      {"an argument never read as a format", "<%s>", QRB_CALL("%s%n%d"), "<%s%n%d>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRBErrorMap map = {{kCode, c.text}};
    QRB::LogCapture log;
    // Starts with other text so that a call that appends, or leaves the output alone, is caught.
    std::string out = "stale";
    EXPECT_TRUE(c.call(map, &out));
    EXPECT_EQ(out, c.expected);
    // The capture is new for each row, so an entry here can only come from this row's call.
    EXPECT_EQ(log.texts(), std::vector<std::string>{});
  }
}

// A mismatch: false, the text as it stands ("%%" gives "%", conversions stay as written), and
// one log entry naming the code and what does not match.
TEST(CheckedFormatTest, AMismatchFormatsNothingAndIsLogged) {
  int local = 0;
  // Where several things are wrong, only the first is expected: with 5000 and "host-a" swapped,
  // just argument 1 is named. A '*' takes an argument of its own, so "%*d" needs two. In "100%
  // full" the space is a flag and "% f" a conversion, which with the later %s makes two arguments
  // for a text that was given one.
  const Case cases[] = {
      {"the issue's: wrong order", "Host %s has no room for %d more environments",
       QRB_CALL(5000, "host-a"),
       "argument 1 is an integer of 4 bytes, which conversion 1 does not take"},
      {"too few", "%s on %s", QRB_CALL("a"), "the text takes 2 arguments, 1 was given"},
      {"a text for %d", "%d%%", QRB_CALL("5"),
       "argument 1 is a text, which conversion 1 does not take"},
      {"an int for %ld", "%ld", QRB_CALL(5),
       "argument 1 is an integer of 4 bytes, which conversion 1 does not take"},
      {"a long for %d", "%d", QRB_CALL(5L),
       "argument 1 is an integer of 8 bytes, which conversion 1 does not take"},
      {"an int for %f", "%.1f", QRB_CALL(1),
       "argument 1 is an integer of 4 bytes, which conversion 1 does not take"},
      {"a double for %Lf", "%Lf", QRB_CALL(1.0),
       "argument 1 is a double, which conversion 1 does not take"},
      {"a pointer for %s", "%s", QRB_CALL(&local),
       "argument 1 is a pointer, which conversion 1 does not take"},
      {"nullptr for %s", "%s", QRB_CALL(nullptr),
       "argument 1 is a pointer, which conversion 1 does not take"},
      {"a wide text for %s", "%s", QRB_CALL(L"w"),
       "argument 1 is a wide text, which conversion 1 does not take"},
      {"an int for %p", "%p", QRB_CALL(0),
       "argument 1 is an integer of 4 bytes, which conversion 1 does not take"},
      {"a long for '*'", "%*d", QRB_CALL(5L, 1),
       "argument 1 is an integer of 8 bytes, and conversion 1 takes an int for its '*' there"},
      {"'% f' in a text", "Disk 100% full of %s", QRB_CALL("logs"),
       "the text takes 2 arguments, 1 was given"},
      {"%n", "%s%n", QRB_CALL("x", &local), "conversion 2 is %n, which is not supported"},
      {"by position", "%2$s %1$s", QRB_CALL("a", "b"),
       "conversion 1 names its argument by position, which is not supported"},
      {"'*' by position", "%*1$d", QRB_CALL(1, 2),
       "conversion 1 names its argument by position, which is not supported"},
      {"unknown conversion", "%y", QRB_CALL(1), "conversion 1, %y, is not one printf knows"},
      {"%L on an integer", "%Ld", QRB_CALL(1LL), "conversion 1, %Ld, is not one printf knows"},
      {"cut short", "50%", QRB_CALL(1), "the text ends inside conversion 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRBErrorMap map = {{kCode, c.text}};
    QRB::LogCapture log;
    std::string out = "stale";
    EXPECT_FALSE(c.call(map, &out));
    // Builds the text expected to be left standing, without using the code under test.
    std::string standing;
    for (const char* p = c.text; *p != '\0'; ++p) {
      standing += *p;
      // Skips the second sign of a pair, so "%d%%" gives "%d%". For a text that ends in a single
      // '%', as "50%" does, p[1] is the terminator and the read stays inside the string.
      if (p[0] == '%' && p[1] == '%') ++p;
    }
    EXPECT_EQ(out, standing);
    const std::vector<QRB::LogEntry> entries = log.entries();
    // An ASSERT, since the lines below index entries[0].
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "The arguments do not match the text of error -9000: " + c.expected);
    EXPECT_EQ(entries[0].module, "QRBLibCore");
    EXPECT_EQ(entries[0].function, "QRB::formatError");
    EXPECT_EQ(entries[0].level, 3);
  }
}

// This form returns only the text, with no flag for a mismatch: the conversions left standing and
// the log entry are what tell the two calls apart.
TEST(CheckedFormatTest, WithCodeIsTheSameBehindTheCode) {
  const QRBErrorMap map = {{-201, "Host %s has no room for %d more environments"}};
  QRB::LogCapture log;
  EXPECT_EQ(formatErrorWithCode(map, -201, "host-a", 5000),
            "#-201 Host host-a has no room for 5000 more environments");
  // Checked between the calls because both write to the same capture; the single entry found later
  // is then known to come from the second call.
  EXPECT_EQ(log.entries().size(), 0u);
  EXPECT_EQ(formatErrorWithCode(map, -201, 5000, "host-a"),
            "#-201 Host %s has no room for %d more environments");
  const std::vector<QRB::LogEntry> entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].function, "QRB::formatErrorWithCode");
  EXPECT_EQ(entries[0].text,
            "The arguments do not match the text of error -201: argument 1 is an integer of 4 "
            "bytes, which conversion 1 does not take");
}

// An unknown code takes no arguments to check: false and "unknown error : <code>", unlogged.
// A known code with a null text formats as an empty one, as the varargs form does.
TEST(CheckedFormatTest, UnknownCodesAndNullTexts) {
  // -9001 is in the map without a text, while -9002 is not in it at all. The first counts as known
  // and the second as unknown.
  const QRBErrorMap map = {{-9001, nullptr}};
  QRB::LogCapture log;
  std::string out;
  EXPECT_FALSE(formatError(map, -9002, &out, "x", 1));
  EXPECT_EQ(out, "unknown error : -9002");
  // The code shows twice, once as the prefix and once inside the unknown-error text.
  EXPECT_EQ(formatErrorWithCode(map, -9002, 1), "#-9002 unknown error : -9002");
  // An empty text has no conversions, so "ignored" is merely a surplus argument, which is no
  // mismatch. `out` still holds the unknown-error text here, so the check below also shows that it
  // gets emptied.
  EXPECT_TRUE(formatError(map, -9001, &out, "ignored"));
  EXPECT_EQ(out, "");
  EXPECT_EQ(log.entries().size(), 0u);
}

// Cut to 4095 characters as the unchecked form (vsnprintf) cuts, wherever the cut falls: in a
// conversion, after one, in a literal after one, in a conversion after a literal.
TEST(CheckedFormatTest, LongTextsAreCutAsPrintfCutsThem) {
  // With "[%s]" the full result would be 5002 characters; the cut keeps the bracket and 4094 of
  // the x's.
  const std::string wide(5000, 'x');
  // Exactly as long as the limit, so the second %s has no room left and nothing of "more" may
  // appear.
  const std::string full(4095, 'y');
  // 12345 takes five characters, which leaves room for 4090 of the 5000 z's.
  const std::string afterNumber = "%d" + std::string(5000, 'z');
  // After 4090 l's there is room for five more characters: "abcde" of "abcdefgh" stays, and the
  // bar and the number are lost.
  const std::string afterLiteral = std::string(4090, 'l') + "%s|%d";
  // Each row makes the same call through both forms. `text` points into the strings above where it
  // is built from them, so they have to outlive the table.
  const struct {
    const char* name;
    const char* text;
    std::function<bool(const QRBErrorMap&, std::string*)> checked;
    std::function<bool(const QRBErrorMap&, std::string*)> unchecked;
  } cases[] = {
      {"in a conversion", "[%s]",
       [&](const QRBErrorMap& m, std::string* o) { return formatError(m, kCode, o, wide); },
       [&](const QRBErrorMap& m, std::string* o) {
         // Calling through the pointer keeps overload resolution from choosing the checked form.
         // The C form needs c_str(), because %s reads a plain char pointer from the varargs.
         return kVarargsForm(m, kCode, o, wide.c_str());
       }},
      {"after a conversion", "%s%s",
       [&](const QRBErrorMap& m, std::string* o) { return formatError(m, kCode, o, full, "more"); },
       [&](const QRBErrorMap& m, std::string* o) {
         return kVarargsForm(m, kCode, o, full.c_str(), "more");
       }},
      {"in a literal after a conversion", afterNumber.c_str(),
       [](const QRBErrorMap& m, std::string* o) { return formatError(m, kCode, o, 12345); },
       [](const QRBErrorMap& m, std::string* o) { return kVarargsForm(m, kCode, o, 12345); }},
      {"in a conversion after a literal", afterLiteral.c_str(),
       [](const QRBErrorMap& m, std::string* o) {
         return formatError(m, kCode, o, "abcdefgh", 99);
       },
       [](const QRBErrorMap& m, std::string* o) {
         return kVarargsForm(m, kCode, o, "abcdefgh", 99);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRBErrorMap map = {{kCode, c.text}};
    std::string checked;
    std::string unchecked;
    // A cut text still counts as formatted: both forms return true.
    ASSERT_TRUE(c.checked(map, &checked));
    ASSERT_TRUE(c.unchecked(map, &unchecked));
    // Comparing the two forms alone would pass if both cut at the same wrong place, so the length
    // is checked as well.
    EXPECT_EQ(checked.size(), 4095u);
    EXPECT_EQ(checked, unchecked);
  }
}

#undef QRB_CALL

}  // namespace
