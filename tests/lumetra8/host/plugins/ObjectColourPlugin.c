/* An always-installed application (type 1234) whose name carries an underscore. */
#include "lumetra_plugin.h"

/* Presents a named application with a form, numbers started forms from 500 upwards and keeps no
   state but that counter. */
static const char16_t kName[] = u"Object_Colour";
static int32_t g_NextForm = 500;

LUMETRA_PLUGIN_EXPORT int32_t OSP_PlugIn(void) { return LUMETRA_APP_ALWAYS_INSTALLED; }
LUMETRA_PLUGIN_EXPORT const char16_t* OSP_GetName(void) { return kName; }
LUMETRA_PLUGIN_EXPORT uint8_t OSP_HasForm(void) { return 1; }
LUMETRA_PLUGIN_EXPORT int32_t OSP_GetVersion(void) { return 0x10000; }
LUMETRA_PLUGIN_EXPORT int32_t OSP_StartForm(uintptr_t window, void* parent) {
  (void)window;
  (void)parent;
  return g_NextForm++;
}
/* Goes by the number range alone, so 500 and above answers 1. */
LUMETRA_PLUGIN_EXPORT uint8_t OSP_CloseForm(int32_t formId) { return formId >= 500 ? 1 : 0; }
