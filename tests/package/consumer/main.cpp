// What an outside module relies on the library doing at load: a parser
// factory registered under each of its five record types' keys (a static link keeps
// these only if it keeps the objects that register them), and a version
// header that is the package's own.
//
// The program uses one record type of its own, as a module would; without
// that, a linker that drops unused shared libraries (--as-needed, Debian's
// default) would not load the library at all.
#include <QRBLibCore.h>

#include <cstdio>
#include <cstring>

int main() {
  using Factory = QRB::QRBDerivedParserFactory<QRB::QRBEventData, QRB::QRBEventData>;
  const char* const keys[] = {"agent:startup_event", "agent:restart_event", "env:config_event",
                              "env:status_event", "agent:audit_event"};
  int failures = 0;
  const auto registry = Factory::factoryInternalData();
  for (const char* key : keys) {
    Factory* factory = registry->findByKey(key);
    if (factory == nullptr || !factory->create()) {
      std::printf("no parser factory for %s\n", key);
      ++failures;
    }
  }
  if (std::strcmp(QRBLIBCORE_VERSION_STRING, QRB_EXPECTED_VERSION) != 0) {
    std::printf("QRBVersion.h says %s, the package is %s\n", QRBLIBCORE_VERSION_STRING,
                QRB_EXPECTED_VERSION);
    ++failures;
  }
  std::printf("%s: %zu factories checked, version %s\n", QRB::QRBEnvStatusEvent::category.c_str(),
              sizeof keys / sizeof keys[0], QRBLIBCORE_VERSION_STRING);
  return failures == 0 ? 0 : 1;
}
