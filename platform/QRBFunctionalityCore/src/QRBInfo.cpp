/*
 * Holds a text with named parameters and renders it by replacing each %name% with the text of the
 * parameter so named. Parameter names are unique, because setParameter overwrites a match.
 */
#include "QRBFunctionalityCore/QRBInfo.h"

namespace QRB {

QRBInfo::QRBInfo() : templateFlag(false) {}

QRBInfo::QRBInfo(const std::string& text_, const std::string& name_, bool isTemplate_)
    : text(text_), name(name_), templateFlag(isTemplate_) {}

QRBInfo::QRBInfo(const QRBInfo&) = default;
QRBInfo& QRBInfo::operator=(const QRBInfo&) = default;
QRBInfo::~QRBInfo() = default;

void QRBInfo::setParameter(const QRBInfo& parameter) {
  for (QRBInfo& existing : parameters) {
    if (existing.name == parameter.name) {
      // Replacing in place keeps the parameter's position, which matters to operator==, since it
      // compares the lists in order.
      existing = parameter;
      return;
    }
  }
  parameters.push_back(parameter);
}

void QRBInfo::addToMessage(const std::string& more) { text += more; }

const QRBInfo* QRBInfo::findParameter(const std::string& parameterName) const {
  for (const QRBInfo& parameter : parameters) {
    if (parameter.name == parameterName) return &parameter;
  }
  return nullptr;
}

std::string QRBInfo::render() const {
  std::string out;
  out.reserve(text.size());
  std::string::size_type pos = 0;
  while (pos < text.size()) {
    const std::string::size_type open = text.find('%', pos);
    if (open == std::string::npos) break;
    out.append(text, pos, open - pos);
    const std::string::size_type close = text.find('%', open + 1);
    if (close == std::string::npos) {
      // A "%" with no partner is plain text: in "50% done" `pos` goes back to 2, and the final
      // append copies "% done".
      pos = open;
      break;
    }
    const QRBInfo* parameter =
        close > open + 1 ? findParameter(text.substr(open + 1, close - open - 1)) : nullptr;
    if (parameter != nullptr) {
      // The inserted text is not scanned again, so a "%" inside a parameter cannot start a
      // placeholder.
      out += parameter->text;
      pos = close + 1;
    } else {
      // Keep the "%" and rescan from the next character: the closing "%" may
      // open the next placeholder ("100% of %env%").
      out += '%';
      pos = open + 1;
    }
  }
  out.append(text, pos, std::string::npos);
  return out;
}

bool QRBInfo::operator==(const QRBInfo& other) const {
  return text == other.text && name == other.name && templateFlag == other.templateFlag &&
         parameters == other.parameters;
}

QRBEnvInfo::QRBEnvInfo(const QRBEID& eid) : QRBInfo(eid.toString(), "env", false) {}
QRBEnvInfo::~QRBEnvInfo() = default;

}  // namespace QRB
