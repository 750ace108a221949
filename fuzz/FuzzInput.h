// FuzzInput and buildMessageTree: turn a fuzzer's bytes into values and into
// message trees built operation by operation through the iterator, so that
// deep, sparse and odd trees (repeated ids, values of the wrong kind, stray
// annotations, removed elements) are reached without going through the text
// form.
//
//   QRBFuzz::FuzzInput input(data, size);
//   QRB::QRBMessageTree tree;
//   QRBFuzz::buildMessageTree(input, tree);   // consumes the bytes it needs
//   std::int32_t n = input.takeInt32();       // 0 once the bytes run out
//
// The bytes are read front to back, so seeds are easy to write by hand (see
// make_seeds.py): one byte picks an operation, then its arguments follow.
// Ids and texts are drawn mostly from the agent vocabulary (element ids of
// the records, canonical GUID texts, addresses), sometimes raw, so that the
// readers get past their first checks. Single-threaded, like libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "QRBMessage/QRBMessageTree.h"

namespace QRBFuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : next(data), end(data + size) {}

  bool empty() const { return next == end; }
  std::size_t remaining() const { return static_cast<std::size_t>(end - next); }

  std::uint8_t takeByte() { return empty() ? 0 : *next++; }
  bool takeBool() { return (takeByte() & 1) != 0; }
  std::uint32_t takeUInt32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | takeByte();
    return value;
  }
  std::int32_t takeInt32() { return static_cast<std::int32_t>(takeUInt32()); }
  // Up to `limit` raw bytes, the count given by the first byte.
  std::string takeBytes(std::size_t limit = 255) {
    std::size_t length = takeByte();
    if (length > limit) length = limit;
    if (length > remaining()) length = remaining();
    std::string text(reinterpret_cast<const char*>(next), length);
    next += length;
    return text;
  }

  // An element or value id: usually one the records use, sometimes any
  // 32-bit number (0 included, which the builders must refuse).
  std::uint32_t takeId() {
    static const std::uint32_t kIds[] = {1,    1866, 1870, 1185, 1872, 1312,       1311, 1313,
                                         1314, 1262, 1962, 2247, 2082, 1320,       1402, 1405,
                                         1224, 2300, 2301, 2,    7,    0xFFFFFFFFu};
    const std::uint8_t pick = takeByte();
    if (pick < 0xF0) return kIds[pick % (sizeof(kIds) / sizeof(kIds[0]))];
    return takeUInt32();
  }

  std::uint32_t takeNamespace() {
    static const std::uint32_t kNamespaces[] = {0, 280, 292, 298};
    const std::uint8_t pick = takeByte();
    if (pick < 0xF0) return kNamespaces[pick % 4];
    return takeUInt32();
  }

  std::uint32_t takeTypeId() {
    static const std::uint32_t kTypes[] = {0,   50,  100, 101, 121, 185, 186,
                                           187, 188, 267, 268, 388, 390};
    const std::uint8_t pick = takeByte();
    if (pick < 0xF0) return kTypes[pick % (sizeof(kTypes) / sizeof(kTypes[0]))];
    return takeUInt32();
  }

  // A text: canonical GUIDs (valid, all-zero, upper case, nearly canonical),
  // addresses (v6, v4, malformed), or raw bytes.
  std::string takeText() {
    static const char* const kTexts[] = {
        "6f1c0e2a-93b4-4c1d-8e0f-0123456789ab",
        "00000000-0000-0000-0000-000000000000",
        "6F1C0E2A-93B4-4C1D-8E0F-0123456789AB",
        "6f1c0e2a-93b4-4c1d-8e0f-0123456789a",
        "6f1c0e2a-93b4-4c1d-8e0f-0123456789abc",
        "6f1c0e2a+93b4-4c1d-8e0f-0123456789ab",
        "a3d0c2f1-0000-4000-8000-00000000beef",
        "::",
        "::1",
        "fe80::1%eth0",
        "192.0.2.7",
        "::ffff:192.0.2.1",
        "1:2:3:4:5:6:7:8",
        "1::2::3",
        "256.1.1.1",
        "",
        "%s%n%d%%",
        "%env% %user% %ip%",
    };
    const std::uint8_t pick = takeByte();
    constexpr std::size_t kCount = sizeof(kTexts) / sizeof(kTexts[0]);
    if (pick < 0xC0) return kTexts[pick % kCount];
    return takeBytes();
  }

 private:
  const std::uint8_t* next;
  const std::uint8_t* end;
};

// Applies iterator operations to `tree` until the bytes run out or an
// operation count is reached; the cursor stays where the last operation left
// it. Results are ignored on purpose: refused operations are part of the test.
inline void buildMessageTree(FuzzInput& input, QRB::QRBMessageTree& tree,
                             std::size_t maxOperations = 4096) {
  const std::string kGuid = "6f1c0e2a-93b4-4c1d-8e0f-0123456789ab";
  for (std::size_t n = 0; n < maxOperations && !input.empty(); ++n) {
    switch (input.takeByte() % 12) {
      case 0:
        tree.addChild(input.takeId());
        break;
      case 1:
        tree.leaveChild();
        break;
      case 2: {
        const std::uint32_t id = input.takeId();
        tree.writeInt(input.takeInt32(), id);
        break;
      }
      case 3: {
        const std::uint32_t id = input.takeId();
        tree.writeString(input.takeText(), id);
        break;
      }
      case 4: {
        const std::uint32_t ns = input.takeNamespace();
        tree.setType(ns, input.takeTypeId());
        break;
      }
      case 5:
        tree.setNamespace(input.takeNamespace());
        break;
      case 6:
        tree.removeCurrent();
        break;
      case 7:
        tree.enterChild(input.takeId());
        break;
      case 8:
        // A whole GUID or address element in one step: a child holding one
        // text value 1.
        if (tree.addChild(input.takeId()) == 0) {
          tree.writeString(input.takeText(), 1);
          tree.leaveChild();
        }
        break;
      case 9:
        // A whole status element.
        if (tree.addChild(input.takeId()) == 0) {
          tree.setType(280, 185);
          tree.writeInt(input.takeInt32() % 8, 1313);
          tree.writeInt(input.takeInt32(), 1314);
          tree.leaveChild();
        }
        break;
      case 10:
        tree.rewind();
        break;
      default:
        // A valid GUID under an id, the commonest shape of a record field.
        if (tree.addChild(input.takeId()) == 0) {
          tree.writeString(kGuid, 1);
          tree.leaveChild();
        }
        break;
    }
  }
}

}  // namespace QRBFuzz
