/// @file
/// QRBEnvConfig: the configuration of an environment as an agent message
/// carries it; QRBVEnvConfig: the configuration of a virtual environment.
///
/// @code
///   // reading, with the iterator on the configuration element:
///   boost::shared_ptr<const QRB::QRBEnvConfig> config(new QRB::QRBEnvConfig(&it, 0));
///   // writing it back into a new child 1185:
///   QRB::writeElement(out, 1185, *config, QRB::QRBEnvConfig::Writer());
/// @endcode
///
/// A configuration keeps a deep copy of the element it was read from: its
/// values and its children with everything below them, annotations included.
/// Its writer writes exactly that content back into the current element, so a
/// configuration survives a read/write round trip unchanged. The element's own
/// id and annotation are not part of the content: the element is typed by the
/// writer (namespace 280, type 186; a virtual configuration is written under
/// namespace 292, type 121 around the same content, see QRBVEnvConfig::Writer).
///
/// Not supported:
///   - interpreting the content; it is carried, not understood;
///   - reading from anything but a QRBMessageTree: the iterator interface cannot
///     enumerate an element. Such a configuration reports the problem through
///     QRB_ASSERT, holds no content (isEmpty, isLost) and its writer refuses to
///     write it back (-1) rather than write an empty element in its place. A
///     null iterator is the way to make an empty configuration, and is no
///     problem.
///
/// EnvConfigType says which kind of configuration an object holds:
/// kEnvironmentConfig (0) an environment's own, kVirtualEnvConfig (1) a
/// virtual environment's. A configuration is an immutable value once built and
/// may be read from several threads at once.
#pragma once

#include <cstdint>

#include "QRBFunctionalityCore/QRBFunctionalityCoreExport.h"
#include "QRBMessage/QRBMessageElement.h"

namespace QRB {

class QRBMessageIterator;

using EnvConfigType = int;

/// The configuration of an environment as an agent message carries it.
/// @see QRBEnvConfig.h
class QRBFUNCTIONALITYCORE_EXPORT QRBEnvConfig {
 public:
  static constexpr EnvConfigType kEnvironmentConfig = 0;
  static constexpr EnvConfigType kVirtualEnvConfig = 1;

  /// Keeps the content of the iterator's current element; null gives an empty
  /// configuration, an iterator that is not a QRBMessageTree a lost one.
  QRBEnvConfig(const QRBMessageIterator* it, EnvConfigType type);
  QRBEnvConfig(const QRBEnvConfig& other);
  QRBEnvConfig& operator=(const QRBEnvConfig& other);
  virtual ~QRBEnvConfig();

  /// No values and no children.
  bool isEmpty() const;
  /// Read through an iterator it could not copy from: its content is unknown.
  bool isLost() const { return lost; }
  /// The kept element; its id and annotation are those it was read with.
  const QRBMessageElement& getContent() const { return content; }
  EnvConfigType getType() const { return type; }

  /// Same type and same values and children (not the element's id or
  /// annotation, nor whether it is lost).
  bool operator==(const QRBEnvConfig& other) const;
  bool operator!=(const QRBEnvConfig& other) const { return !(*this == other); }

  /// Writes the content into the current element: its values in order, then
  /// each child (addChild, setType when it is annotated, its values, its
  /// children, leaveChild), using the iterator's operations only. Returns 0, or the first
  /// nonzero result of those operations, with the cursor back on the element
  /// (also when an operation throws); a lost configuration writes nothing and
  /// gives -1.
  struct QRBFUNCTIONALITYCORE_EXPORT Writer {
    static std::uint32_t getNSID() { return 280; }
    static std::uint32_t getTypeID() { return 186; }
    int operator()(QRBMessageIterator& it, const QRBEnvConfig& config) const;
  };

 private:
  QRBMessageElement content;
  EnvConfigType type;
  bool lost;
};

/// The configuration of a virtual environment.
/// @see QRBEnvConfig.h
class QRBFUNCTIONALITYCORE_EXPORT QRBVEnvConfig : public QRBEnvConfig {
 public:
  explicit QRBVEnvConfig(const QRBMessageIterator* it);
  QRBVEnvConfig(const QRBVEnvConfig& other);
  QRBVEnvConfig& operator=(const QRBVEnvConfig& other);
  ~QRBVEnvConfig() override;

  /// Types the element as namespace 292, type 121, then writes the content
  /// with writeTypedValue and QRBEnvConfig::Writer, which annotates it again
  /// with its own ids (the last annotation stands) and clears the namespace.
  struct QRBFUNCTIONALITYCORE_EXPORT Writer {
    static std::uint32_t getNSID() { return 292; }
    static std::uint32_t getTypeID() { return 121; }
    int operator()(QRBMessageIterator& it, const QRBVEnvConfig& config) const;
  };
};

}  // namespace QRB
