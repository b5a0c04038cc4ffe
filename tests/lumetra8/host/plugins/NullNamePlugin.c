/* A library with all four required entries whose name is missing: it cannot be bound. */
#include "lumetra_plugin.h"

LUMETRA_PLUGIN_EXPORT int32_t OSP_PlugIn(void) { return LUMETRA_APP_TAB; }
LUMETRA_PLUGIN_EXPORT const char16_t* OSP_GetName(void) { return 0; }
LUMETRA_PLUGIN_EXPORT uint8_t OSP_HasForm(void) { return 0; }
LUMETRA_PLUGIN_EXPORT int32_t OSP_GetVersion(void) { return 1; }
