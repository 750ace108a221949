// Arbitrary bytes as the text form of a message tree.
//
// Refused input must leave the output tree exactly as it was and name where
// it went wrong, in one line of printable ASCII; accepted input must write
// back to a text that reads into the same tree and writes back to the same
// text again, in both layouts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QRBMessage/QRBMessageTree.h"
#include "QRBTrace/QRBMessageText.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "message text: %s\n", what);
  std::abort();
}

QRB::QRBMessageTree sentinel() {
  QRB::QRBMessageTree tree;
  tree.setType(280, 188);
  tree.writeInt(-3, 1405);
  tree.addChild(1866);
  tree.writeString("sentinel", 1);
  tree.rewind();
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const QRB::QRBMessageTree before = sentinel();
  QRB::QRBMessageTree tree = before;
  QRB::QRBMessageTextError error;
  if (!QRB::parseMessageText(text, tree, &error)) {
    if (tree.root() != before.root()) fail("refused input changed the output tree");
    if (error.reason.empty()) fail("refused input without a reason");
    for (const char c : error.toString()) {
      if (c < 0x20 || c > 0x7e) fail("an error that is not one printable line");
    }
    return 0;
  }
  if (tree.depth() != 0) fail("accepted input left the cursor off the root");

  for (QRB::QRBMessageTextLayout layout :
       {QRB::QRBMessageTextLayout::kCompact, QRB::QRBMessageTextLayout::kPretty}) {
    const std::string written = QRB::toMessageText(tree.root(), layout);
    QRB::QRBMessageTree again;
    if (!QRB::parseMessageText(written, again, &error)) fail("written text does not read back");
    if (again.root() != tree.root()) fail("written text reads back into another tree");
    if (QRB::toMessageText(again.root(), layout) != written) fail("writing is not stable");
  }
  return 0;
}
