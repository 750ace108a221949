/// @file
/// QRBInfo: a human-readable message with named parameters, the form in which
/// records present themselves to people (QRBEventData::toInfo).
#pragma once

#include <string>
#include <vector>

#include "QRBFunctionalityCore/QRBEID.h"
#include "QRBFunctionalityCore/QRBFunctionalityCoreExport.h"

namespace QRB {

/// QRBInfo: a human-readable message with named parameters, the form in which
/// records present themselves to people (QRBEventData::toInfo).
///
/// @code
///   QRB::QRBInfo info("Agent started %env%", "", true);
///   info.setParameter(QRB::QRBInfo(eid.toString(), "env", false));
///   info.render();   // "Agent started 6f1c0e2a-..."
/// @endcode
///
/// The text of a QRBInfo is either a template or a plain value, as its flag
/// says: the flag is true when the text is a localizable template (a message
/// with \%name\% placeholders, or a value a translator may replace, such as a
/// status number), false for plain values (identifiers, user names, addresses).
/// A parameter is itself a QRBInfo: its text is the value, its name the
/// placeholder it fills. Parameters keep the order in which they were first
/// set; setting a name again replaces that parameter in place.
///
/// render() fills every \%name\% of the template with the text of the parameter
/// of that name, in one pass from left to right:
///   - a value is inserted as written and never scanned again, so a value that
///     itself contains "%x%" stays "%x%" in the result;
///   - a placeholder without a parameter of its name, a lone "%" and "%%" stay
///     as written;
///   - a parameter's own parameters play no part.
///
/// Not supported: translation itself, escaping of "%" in templates. A QRBInfo
/// is a value; concurrent use of one object is the caller's concern.
class QRBFUNCTIONALITYCORE_EXPORT QRBInfo {
 public:
  QRBInfo();
  QRBInfo(const std::string& text, const std::string& name, bool isTemplate);
  QRBInfo(const QRBInfo& other);
  QRBInfo& operator=(const QRBInfo& other);
  virtual ~QRBInfo();

  /// Adds `parameter`, or replaces the parameter of the same name where it is.
  void setParameter(const QRBInfo& parameter);
  /// Appends `text` to the template.
  void addToMessage(const std::string& text);

  const std::string& getText() const { return text; }
  const std::string& getName() const { return name; }
  /// True when the text is a localizable template, false for a plain value.
  bool isTemplate() const { return templateFlag; }
  const std::vector<QRBInfo>& getParameters() const { return parameters; }
  /// The parameter of that name, or null.
  const QRBInfo* findParameter(const std::string& parameterName) const;

  std::string render() const;

  /// Same text, name, flag and parameters (in order).
  bool operator==(const QRBInfo& other) const;
  bool operator!=(const QRBInfo& other) const { return !(*this == other); }

 private:
  std::string text;
  std::string name;
  bool templateFlag;
  std::vector<QRBInfo> parameters;
};

/// The parameter "env" naming an environment: the EID's text, a plain value.
class QRBFUNCTIONALITYCORE_EXPORT QRBEnvInfo : public QRBInfo {
 public:
  explicit QRBEnvInfo(const QRBEID& eid);
  ~QRBEnvInfo() override;
};

}  // namespace QRB
