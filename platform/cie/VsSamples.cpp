#include "cie/VsSamples.h"

namespace cie {

// No published copy of the table could be found among the sources this project may transcribe from
// (a public-domain publication, not a program's source nor a program's data files), so none is
// given: a value typed from memory or taken from another program's tables would make the scale look
// computed when it is not.
const std::vector<TSampled>* VsSamples() { return nullptr; }

}  // namespace cie
