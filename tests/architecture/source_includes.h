#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarn::architecture {

struct SourceInclude {
    int line = 0;       // from 1
    std::string path;   // without quotes or brackets; empty when the include names a macro
    bool angled = false;
    std::string written; // the directive as written, for messages
};

// The #include directives of a C++ source text, in order, leaving out those inside /* */
// comments. Conditional ones count: every include a build could see must obey the rules.
std::vector<SourceInclude> findIncludes(std::string_view text);

} // namespace tarn::architecture
