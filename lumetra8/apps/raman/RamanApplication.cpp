#include "apps/raman/RamanApplication.h"

#include "apps/raman/RamanScp.h"
#include "host/BuiltInEntryTemplate.h"
#include "host/FormFactory.h"

// The images live in a static library: their resource must be registered by hand.
static void InitRamanImages() { Q_INIT_RESOURCE(raman); }

namespace lumetra8::raman {

namespace {

struct TRamanApp {
  static constexpr const char* kName = "Zerezudoru";
  static constexpr const char* kFormClass = kRamanFormClass;
  static constexpr int32_t kType = LUMETRA_APP_TAB_WITH_BUTTON;
  static constexpr bool kSingle = false;
  // Sessions and the device parameters; no results are published or followed.
  static constexpr unsigned kEntries = kSessions | kExperimentName | kDeviceParam;
};

}  // namespace

void RegisterRamanApplication() {
  InitRamanImages();
  RegisterBuiltInEntries<TRamanApp>(false, "ZEREZUDORU");
  RegisterRamanWindowClass();
}

void UnregisterRamanWindowClass() { UnregisterFormClass(kRamanFormClass); }

}  // namespace lumetra8::raman
