// qrbreplay_man DATE: writes the manual page qrbreplay(1) on standard output
// (ToolHelp.h), for the build to install; DATE goes to its footer.
#include <iostream>

#include "qrbreplay/cli/ToolHelp.h"

int main(int argc, char** argv) {
  std::cout << QRB::Replay::manPage(argc > 1 ? argv[1] : "") << std::flush;
  return std::cout ? 0 : 1;
}
