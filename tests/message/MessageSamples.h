// Sample message trees shared by the message tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "QRBMessage/QRBMessageElement.h"

namespace QRBTest {

// root           values 1 = 7, 2 = "two"
//   10           values 1 = 100
//     30
//   20
//   10           values 1 = 200
// The repeated id 10 tells "the first child with the id" from "the child
// under the cursor".
inline QRB::QRBMessageElement sampleElement() {
  QRB::QRBMessageElement root;
  root.setInt(1, 7);
  root.setString(2, "two");
  QRB::QRBMessageElement* first = root.addChild(10);
  first->setInt(1, 100);
  first->addChild(30);
  root.addChild(20);
  root.addChild(10)->setInt(1, 200);
  return root;
}

// A chain of `levels` elements below the root, each with id 1, the deepest
// carrying value 1 = levels.
inline QRB::QRBMessageElement chainElement(std::size_t levels) {
  QRB::QRBMessageElement root;
  QRB::QRBMessageElement* at = &root;
  for (std::size_t i = 0; i < levels; ++i) at = at->addChild(1);
  at->setInt(1, static_cast<std::int32_t>(levels));
  return root;
}

}  // namespace QRBTest
