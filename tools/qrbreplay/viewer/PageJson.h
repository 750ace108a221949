// JSON for the data block of a viewer page (ViewerPage.h): numbers and texts
// written so that the block's text cannot end its <script> element or be
// read as markup, and so that it can be counted before it is written.
//
//   std::string out;
//   PageJson json(&out);
//   json.raw('[');
//   json.text("</script>", 120);   // "\u003c/script\u003e"
//   json.raw(',');
//   json.number(-12);
//   json.raw(']');
//   PageJson counter(nullptr);     // the same calls, only counting bytes
//
// A text is written as the page shows it:
//   - well-formed UTF-8 (the JSON reader's acceptance: no overlong forms, no
//     surrogates, nothing above U+10FFFF) stays as it is, except U+2028 and
//     U+2029, written \u2028 and \u2029, and the bidirectional embedding,
//     override and isolate controls (U+202A to U+202E, U+2066 to U+2069),
//     which would reorder what follows them on the screen: they show as the
//     text "\u202e";
//   - < > & are written \u003c \u003e \u0026, " and \ escaped, line feed and
//     tab kept (as \n and \t);
//   - every other control character, DEL and every byte that is not part of
//     well-formed UTF-8 shows as the text "\x1b" (lower-case hex), the
//     convention of printableText (QRBTrace/QRBPrintable.h);
//   - at most `maxBytes` bytes of the input are written, never splitting a
//     sequence; when more remain, "…" (U+2026) follows.
// So the block holds no < or > at all and is valid UTF-8.
//
// Not supported: reading it back (JSON.parse in the page does). Not thread
// safe; one writer per page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace QRB {
namespace Replay {

// An index of a host or file past those the page lists.
constexpr std::size_t kPageNotListed = static_cast<std::size_t>(-2);

// How much of each text a page keeps, in bytes of the input.
constexpr std::size_t kPageNameBytes = 160;    // EIDs, names, host paths, fields
constexpr std::size_t kPageLabelBytes = 120;   // key-moment labels
constexpr std::size_t kPagePathBytes = 300;    // the title, file names, refusals, values
constexpr std::size_t kPageRecordBytes = 4096;  // a record's rendering
constexpr std::size_t kPageJournalBytes = 600;  // one journal action
constexpr std::size_t kPageJournalEntries = 16;  // journal actions per detail

class PageJson {
 public:
  // Appends to `out`, or only counts when it is null.
  explicit PageJson(std::string* out) : out(out) {}

  std::size_t size() const { return bytes; }

  void raw(char c) {
    ++bytes;
    if (out) out->push_back(c);
  }
  void raw(std::string_view text) {
    bytes += text.size();
    if (out) out->append(text);
  }
  void number(std::int64_t value);
  void number(std::uint64_t value);
  void number(std::int32_t value) { number(static_cast<std::int64_t>(value)); }
  // An index: -1 for kNoPageIndex, -2 for kPageNotListed.
  void index(std::size_t value);
  void boolean(bool value) { raw(value ? '1' : '0'); }
  void text(std::string_view text, std::size_t maxBytes);

 private:
  std::string* out;
  std::size_t bytes = 0;
};

}  // namespace Replay
}  // namespace QRB
