/* An application library with only the four required entries, built from the public header alone. */
#include "lumetra_plugin.h"

static const char16_t kName[] = u"Minimal C";

LUMETRA_PLUGIN_EXPORT int32_t OSP_PlugIn(void) { return LUMETRA_APP_TAB; }
LUMETRA_PLUGIN_EXPORT const char16_t* OSP_GetName(void) { return kName; }
LUMETRA_PLUGIN_EXPORT uint8_t OSP_HasForm(void) { return 1; }
LUMETRA_PLUGIN_EXPORT int32_t OSP_GetVersion(void) { return 0x10203; }
