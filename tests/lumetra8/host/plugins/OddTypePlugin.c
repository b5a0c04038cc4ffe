/* An application library answering a type code the host does not know. */
#include "lumetra_plugin.h"

static const char16_t kName[] = u"Odd type";
static int32_t g_NextForm = 700;

LUMETRA_PLUGIN_EXPORT int32_t OSP_PlugIn(void) { return 777; }
LUMETRA_PLUGIN_EXPORT const char16_t* OSP_GetName(void) { return kName; }
LUMETRA_PLUGIN_EXPORT uint8_t OSP_HasForm(void) { return 1; }
LUMETRA_PLUGIN_EXPORT int32_t OSP_GetVersion(void) { return 0x10000; }
LUMETRA_PLUGIN_EXPORT int32_t OSP_StartForm(uintptr_t window, void* parent) {
  (void)window;
  (void)parent;
  return g_NextForm++;
}
