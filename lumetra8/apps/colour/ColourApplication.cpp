/*
 * Registers the colour application with the host: its images first, then the entry table built
 * from TColourApp, then a factory that makes a TcolMainFrm. The table and the factory use the same
 * class-name constant, which ties the entries to the window.
 */
#include "apps/colour/ColourApplication.h"

#include "apps/colour/ColMainFrm.h"
#include "host/BuiltInEntryTemplate.h"
#include "host/FormFactory.h"

// The images live in a static library: their resource must be registered by hand.
static void InitColourImages() { Q_INIT_RESOURCE(colour); }

namespace lumetra8::colour {

namespace {

struct TColourApp {
  static constexpr const char* kName = "Color";
  static constexpr const char* kFormClass = kColourFormClass;
  static constexpr int32_t kType = LUMETRA_APP_TAB_WITH_BUTTON;
  static constexpr bool kSingle = false;
  static constexpr unsigned kEntries = kSessions | kExperimentName | kDeviceParam;
};

}  // namespace

void RegisterColourApplication() {
  // The helper stands outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
  InitColourImages();
  RegisterBuiltInEntries<TColourApp>(false, "COLOR");
  RegisterFormClass(kColourFormClass, [](TPlugBase& host) -> TNorPlugInForm* { return new TcolMainFrm(host); });
}

void UnregisterColourWindowClass() { UnregisterFormClass(kColourFormClass); }

}  // namespace lumetra8::colour
