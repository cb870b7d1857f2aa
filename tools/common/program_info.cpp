/*
 * Compares whole words from left to right, so "--version=1" or "-hv" asks for nothing here and is
 * left to the tool's own parsing.
 */
#include "common/program_info.h"

namespace tarn::tools {

InfoRequest infoRequest(std::span<const std::string_view> arguments)
{
    for (const std::string_view word : arguments) {
        if (word == "--help" || word == "-h") {
            return InfoRequest::help;
        }
        if (word == "--version") {
            return InfoRequest::version;
        }
    }
    return InfoRequest::none;
}

std::string versionLine(std::string_view program)
{
    return std::string(program) + " " + TARN_VERSION;
}

} // namespace tarn::tools
