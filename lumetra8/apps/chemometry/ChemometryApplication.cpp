#include "apps/chemometry/ChemometryApplication.h"

#include "apps/chemometry/ChemoMetric.h"
#include "host/BuiltInEntryTemplate.h"
#include "host/FormFactory.h"

// The images live in a static library: their resource must be registered by hand.
static void InitChemometryImages() { Q_INIT_RESOURCE(chemometry); }

namespace lumetra8::chemometry {

namespace {

struct TChemometryApp {
  static constexpr const char* kName = "Chemometry";
  static constexpr const char* kFormClass = kChemoFormClass;
  static constexpr int32_t kType = LUMETRA_APP_TAB_WITH_BUTTON;
  static constexpr bool kSingle = false;
  // The irradiance application's entries, and the window publishes its concentration.
  static constexpr unsigned kEntries = kSessions | kExperimentName | kDeviceParam | kPublish;
};

}  // namespace

void RegisterChemometryApplication() {
  InitChemometryImages();
  RegisterBuiltInEntries<TChemometryApp>(false, "CHEMOMETRY");
  RegisterFormClass(kChemoFormClass, [](TPlugBase& host) -> TNorPlugInForm* { return new TChemoMetric(host); });
}

void UnregisterChemometryWindowClass() { UnregisterFormClass(kChemoFormClass); }

}  // namespace lumetra8::chemometry
