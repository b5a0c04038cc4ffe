#pragma once
// The applications compiled into the program. Each registers its slot table by name once at start
// (an explicit call from main: static initialisers of a static library would be dropped by the
// linker); binding and activation look the tables up here instead of in a library.

#include <optional>
#include <string>
#include <vector>

#include "lumetra_plugin.h"

namespace lumetra8 {

struct TBuiltInApplication {
  std::string Name;  // the installation key and, for a core application, its name
  // A core application is always installed and never optional; its name is the fixed text above
  // (OSP_GetName is not called).
  bool Core = false;
  LumetraSlotTable Slots{};
  // Base name of its button image among the program's resources; empty for none.
  std::string ImageName;
};

// Registers (or replaces) the table of a built-in application. GUI thread, at start.
void RegisterBuiltInApplication(const std::string& name, bool core, const LumetraSlotTable& slots,
                                const std::string& imageName);
// Looks a name up, compared exactly; nothing for a name that is not built in.
std::optional<TBuiltInApplication> FindBuiltInApplication(const std::string& name);
// The names in registration order.
std::vector<std::string> BuiltInApplicationNames();
// Forgets every registration (tests).
void ClearBuiltInApplications();

}  // namespace lumetra8
