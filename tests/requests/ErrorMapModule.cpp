// A module as the agent loads it with dlopen: its error map is listed from its load to its
// unload by a static registration, and its code is QRB_MODULE_CODE. Built several times, once
// per code, so that tests can load and unload modules that do not share a copy.
#include "QRBLibCore/QRBErrors.h"

namespace {

// Built at load, destroyed at unload after the registration below has taken it back; an
// unmapped module's map is then gone twice over.
const QRB::QRBErrorMap kModuleErrors = {{QRB_MODULE_CODE, "module error on %s"}};
const QRB::QRBErrorMapRegistration listed(&kModuleErrors);

}  // namespace

extern "C" __attribute__((visibility("default"))) const QRB::QRBErrorMap* qrbModuleErrors() {
  return &kModuleErrors;
}
