/*
 * Makes the irradiance window available to the host. Registration first loads the button images,
 * then registers the entry table described by the constants of TIrradianceApp, and last the
 * factory that creates the window. Unregistering drops only the factory, under the same class
 * name.
 */
#include "apps/irradiance/IrradianceApplication.h"

#include "apps/irradiance/IrradMainFrm.h"
#include "host/BuiltInEntryTemplate.h"
#include "host/FormFactory.h"

// The images live in a static library: their resource must be registered by hand.
static void InitIrradianceImages() { Q_INIT_RESOURCE(irradiance); }

namespace lumetra8::irradiance {

namespace {

struct TIrradianceApp {
  static constexpr const char* kName = "Irradiance";
  static constexpr const char* kFormClass = kIrradianceFormClass;
  static constexpr int32_t kType = LUMETRA_APP_TAB_WITH_BUTTON;
  static constexpr bool kSingle = false;
  static constexpr unsigned kEntries = kSessions | kExperimentName | kDeviceParam;
};

}  // namespace

void RegisterIrradianceApplication() {
  InitIrradianceImages();
  RegisterBuiltInEntries<TIrradianceApp>(false, "IRRADIANCE");
  // The lambda captures nothing and makes a new window for the given host at each call.
  RegisterFormClass(kIrradianceFormClass, [](TPlugBase& host) -> TNorPlugInForm* { return new TMainFrm(host); });
}

void UnregisterIrradianceWindowClass() { UnregisterFormClass(kIrradianceFormClass); }

}  // namespace lumetra8::irradiance
