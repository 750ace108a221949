#include <boost/container/small_vector.hpp>
#include <charconv>
#include <cstdint>
#include <string>

#include "QRBTrace/QRBMessageText.h"
#include "QRBTraceFormatting.h"
#include "QRBUtf8.h"

namespace QRB {
namespace {

class Writer {
 public:
  // Appends to `out_`.
  Writer(QRBMessageTextLayout layout, std::string& out_)
      : pretty(layout == QRBMessageTextLayout::kPretty), out(out_) {}

  void write(const QRBMessageElement& root) {
    struct Open {
      const QRBMessageElement* element;
      std::size_t next;
      std::size_t indent;
    };
    // Elements whose "children" array is open, innermost last; records are
    // shallow, so the usual depths cost no allocation.
    boost::container::small_vector<Open, 8> open;
    if (openElement(root, 0)) open.push_back(Open{&root, 0, 0});
    while (!open.empty()) {
      Open& top = open.back();
      if (top.next < top.element->childCount()) {
        const std::size_t indent = top.indent + 4;
        const QRBMessageElement& child = top.element->child(top.next);
        if (top.next > 0) out += ',';
        ++top.next;
        newline(indent);
        out += '[';
        appendNumber(child.id());
        out += pretty ? ", " : ",";
        if (openElement(child, indent)) {
          open.push_back(Open{&child, 0, indent});  // `top` is not used past here
        } else {
          out += ']';
        }
        continue;
      }
      const std::size_t indent = top.indent;
      open.pop_back();
      newline(indent + 2);
      out += ']';
      newline(indent);
      out += '}';
      if (!open.empty()) out += ']';  // the [id, element] pair
    }
  }

 private:
  // Writes the element up to its children. Returns true when it has children
  // and the "children" array is left open; otherwise the element is closed.
  bool openElement(const QRBMessageElement& element, std::size_t indent) {
    out += '{';
    bool first = true;
    auto key = [&](const char* name) {
      if (!first) out += ',';
      first = false;
      newline(indent + 2);
      out += '"';
      out += name;
      out += pretty ? "\": " : "\":";
    };
    if (element.hasType()) {
      key("ns");
      appendNumber(element.nsid());
      key("type");
      appendNumber(element.typeId());
    }
    if (!element.values().empty()) {
      key("values");
      out += '[';
      bool firstValue = true;
      for (const QRBMessageValueEntry& entry : element.values()) {
        if (!firstValue) out += ',';
        firstValue = false;
        newline(indent + 4);
        out += '[';
        appendNumber(entry.id);
        out += pretty ? ", " : ",";
        writeValue(entry.value);
        out += ']';
      }
      newline(indent + 2);
      out += ']';
    }
    if (element.childCount() > 0) {
      key("children");
      out += '[';
      return true;
    }
    if (!first) newline(indent);
    out += '}';
    return false;
  }

  void writeValue(const QRBMessageValue& value) {
    if (const std::int32_t* integer = std::get_if<std::int32_t>(&value)) {
      appendNumber(*integer);
      return;
    }
    const std::string& text = std::get<std::string>(value);
    // Texts the reader accepts as JSON strings go out as such, so they read back;
    // everything else goes out as hex.
    const std::size_t start = out.size();
    if (appendJsonString(text)) return;
    out.resize(start);
    static const char kDigits[] = "0123456789abcdef";
    out += pretty ? "{\"hex\": \"" : "{\"hex\":\"";
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    }
    out += "\"}";
  }

  // A text as a JSON string, byte for byte as the JSON library writes it
  // (its dump() with the default settings): '"' and '\\' escaped, the control
  // characters as \b \t \n \f \r or \u00xx, everything else as it is. False,
  // with part of it appended, when the text is not valid UTF-8. One pass,
  // because this runs for every text of every recorded event.
  bool appendJsonString(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // the start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte >= 0x80) {
        const std::size_t length = Details::utf8SequenceAt(text, i);
        if (length == 0) return false;
        i += length - 1;
        continue;
      }
      if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
      out.append(text, plain, i - plain);
      plain = i + 1;
      out += '\\';
      switch (byte) {
        case '"':
        case '\\':
          out += static_cast<char>(byte);
          break;
        case '\b':
          out += 'b';
          break;
        case '\t':
          out += 't';
          break;
        case '\n':
          out += 'n';
          break;
        case '\f':
          out += 'f';
          break;
        case '\r':
          out += 'r';
          break;
        default:
          out += "u00";
          out += kDigits[byte >> 4];
          out += kDigits[byte & 0x0F];
      }
    }
    out.append(text, plain, std::string::npos);
    out += '"';
    return true;
  }

  // A number in decimal, without the temporary text of std::to_string.
  void appendNumber(std::int64_t value) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
  }

  void newline(std::size_t indent) {
    if (!pretty) return;
    out += '\n';
    out.append(indent, ' ');
  }

  bool pretty;
  std::string& out;
};

}  // namespace

std::string toMessageText(const QRBMessageElement& element, QRBMessageTextLayout layout) {
  std::string text;
  // Enough for a typical record at once, rather than growing from nothing.
  text.reserve(512);
  Writer(layout, text).write(element);
  return text;
}

void Details::appendMessageText(std::string& out, const QRBMessageElement& element) {
  Writer(QRBMessageTextLayout::kCompact, out).write(element);
}

}  // namespace QRB
