/* A library that lacks OSP_HasForm: it is not an application. */
#include "lumetra_plugin.h"

static const char16_t kName[] = u"No form";

LUMETRA_PLUGIN_EXPORT int32_t OSP_PlugIn(void) { return LUMETRA_APP_TAB; }
LUMETRA_PLUGIN_EXPORT const char16_t* OSP_GetName(void) { return kName; }
LUMETRA_PLUGIN_EXPORT int32_t OSP_GetVersion(void) { return 1; }
