/*
 * Stores the switch before raising the notice, so handlers already read the new state.
 */
#include "settings/OptionsHost.h"

namespace lumetra8 {

void TMemoryOptionsHost::SetAutoSaveSpectra(bool enabled) {
  AutoSave = enabled;
  TDelegateList::InvokeValue(m_AutoSaveChanged, this, enabled ? 0 : -1);
}

}  // namespace lumetra8
