// A module as the agent loads one with dlopen: a receiver whose code and destructor live in the
// module, subscribed from the module's own code, and the module's side of unloading (README,
// "Unloading a module"): take back what it registered, then wait until no delivery is inside
// its receivers.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "QRBLibCore/QRBDispatcher.h"
#include "QRBLibCore/QRBErrors.h"
#include "QRBLibCore/QRBSubscription.h"
#include "TestModuleApi.h"

namespace {

class ModuleReceiver : public QRB::QRBReceiver<ModuleRecord> {
 public:
  explicit ModuleReceiver(std::atomic<long>& calls_) : calls(calls_) {}
  // Now and then it takes longer than an unload does, so that other threads' deliveries are
  // inside the module's code while the thread that loaded it unloads it.
  void handleEvent(const ModuleRecord&) override {
    if ((calls.fetch_add(1, std::memory_order_relaxed) & 15) == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

 private:
  std::atomic<long>& calls;
};

// The module's error map: its texts are the module's own data, unmapped with it.
const QRB::QRBErrorMap moduleErrors = {{kModuleErrorCode, kModuleErrorText}};

// What the module registered while it runs, taken back in stop: the error map first (members
// are destroyed in reverse order), then the subscription.
struct Registrations {
  QRB::QRBSubscription subscription;
  QRB::QRBErrorMapRegistration errors;
};
std::unique_ptr<Registrations> registrations;

}  // namespace

extern "C" __attribute__((visibility("default"))) void qrbTestModuleStart(
    ModuleDispatcher* dispatcher, std::atomic<long>* calls) {
  registrations = std::make_unique<Registrations>();
  registrations->errors = QRB::QRBErrorMapRegistration(&moduleErrors);
  registrations->subscription =
      dispatcher->subscribeScoped(boost::intrusive_ptr<ModuleReceiver>(new ModuleReceiver(*calls)), 0);
}

extern "C" __attribute__((visibility("default"))) void qrbTestModuleStop() {
  registrations.reset();      // takes the map back and ends the subscriptions
  QRB::waitForDeliveries();   // and the deliveries that began before are out of the receivers
}
