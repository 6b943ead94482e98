#include "q4729core/SetupFile.h"

namespace q4729core {

std::string SetupFileLimitText() { return std::to_string(MAX_SETUP_FILE_BYTES >> 20) + " MiB"; }

} // namespace q4729core
