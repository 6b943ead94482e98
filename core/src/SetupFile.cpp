/*
 * Words the setup size limit for messages, and keeps the plain file name rule beside the text that
 * explains it.
 */
#include "q4729core/SetupFile.h"

namespace q4729core {

std::string SetupFileLimitText() { return std::to_string(MAX_SETUP_FILE_BYTES >> 20) + " MiB"; }

bool IsPlainFileName(const std::string &name)
{
    // Refusing a leading '.' also rules out "." and ".."; the loop below refuses '/', so no path
    // passes.
    if (name.empty() || name.size() > MAX_PLAIN_NAME_BYTES || name[0] == '.')
        return false;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!plain)
            return false;
    }
    return true;
}

std::string PlainFileNameText()
{
    return "letters, digits, '.', '-' and '_', at most " + std::to_string(MAX_PLAIN_NAME_BYTES) +
           ", not beginning with '.'";
}

} // namespace q4729core
