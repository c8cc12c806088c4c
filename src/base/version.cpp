#include "base/version.h"

namespace dalvo {

// In its own file so that a build can carry another version by compiling
// this one file differently.
const char* const kVersion = DALVO_VERSION;

}  // namespace dalvo
