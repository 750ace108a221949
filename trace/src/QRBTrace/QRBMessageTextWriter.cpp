#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "QRBTrace/QRBMessageText.h"
#include "QRBUtf8.h"

namespace QRB {
namespace {

class Writer {
 public:
  explicit Writer(QRBMessageTextLayout layout) : pretty(layout == QRBMessageTextLayout::kPretty) {}

  std::string write(const QRBMessageElement& root) {
    struct Open {
      const QRBMessageElement* element;
      std::size_t next;
      std::size_t indent;
    };
    // Elements whose "children" array is open, innermost last.
    std::vector<Open> open;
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
        out += std::to_string(child.id());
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
    return std::move(out);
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
      out += std::to_string(element.nsid());
      key("type");
      out += std::to_string(element.typeId());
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
        out += std::to_string(entry.id);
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
    if (const std::int32_t* number = std::get_if<std::int32_t>(&value)) {
      out += std::to_string(*number);
      return;
    }
    const std::string& text = std::get<std::string>(value);
    // Texts the reader accepts as JSON strings go out as such, so they read back;
    // everything else goes out as hex.
    if (Details::isValidUtf8(text)) {
      out += nlohmann::json(text).dump();
      return;
    }
    static const char kDigits[] = "0123456789abcdef";
    out += pretty ? "{\"hex\": \"" : "{\"hex\":\"";
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    }
    out += "\"}";
  }

  void newline(std::size_t indent) {
    if (!pretty) return;
    out += '\n';
    out.append(indent, ' ');
  }

  bool pretty;
  std::string out;
};

}  // namespace

std::string toMessageText(const QRBMessageElement& element, QRBMessageTextLayout layout) {
  return Writer(layout).write(element);
}

}  // namespace QRB
