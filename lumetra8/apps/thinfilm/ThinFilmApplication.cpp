#include "apps/thinfilm/ThinFilmApplication.h"

#include "apps/thinfilm/ThinFilmMainForm.h"
#include "host/BuiltInEntryTemplate.h"
#include "host/FormFactory.h"

// The images live in a static library: their resource must be registered by hand.
static void InitThinFilmImages() { Q_INIT_RESOURCE(thinfilm); }

namespace lumetra8::thinfilm {

namespace {

struct TThinFilmApp {
  static constexpr const char* kName = "Thinfilm";
  static constexpr const char* kFormClass = kThinFilmFormClass;
  static constexpr int32_t kType = LUMETRA_APP_TAB_WITH_BUTTON;
  static constexpr bool kSingle = false;
  // Everything but following other applications' results and the after-load entry.
  static constexpr unsigned kEntries = kSessions | kExperimentName | kDeviceParam | kPublish;
};

}  // namespace

void RegisterThinFilmApplication() {
  InitThinFilmImages();
  RegisterBuiltInEntries<TThinFilmApp>(false, "THINFILM");
  RegisterFormClass(kThinFilmFormClass, [](TPlugBase& host) -> TNorPlugInForm* { return new TThinFilmFrm(host); });
}

void UnregisterThinFilmWindowClass() { UnregisterFormClass(kThinFilmFormClass); }

}  // namespace lumetra8::thinfilm
