#pragma once

// Include rules: what the files of a folder may include.
//
// Every folder under src/ and tools/ may hold a file named DEPS that says what the folder is (in a
// comment) and what its files may include. The rules of a folder hold for its subfolders too,
// which add rules of their own. One rule or directive a line; '#' starts a comment:
//
//   +pattern   allows the includes that match the pattern
//   -pattern   forbids them
//   [glob]     the rules below, up to the next [glob], hold only for files whose name matches
//              the glob (`[*.cpp]`, `[asio_loop.h]`); `[*]` goes back to every file
//   noparent   forgets the rules of the folders above
//
// A pattern is an include path, "runtime/queue.h" or <fmt/format.h> written without its quotes or
// brackets. It matches an include when it matches the whole path or its first components, so
// `protocol` matches "protocol/framing.h" and <fmt/format.h> matches `fmt`. A '*' stands for any
// characters within one component: `platform/*.h` matches the headers directly in platform/ (the
// ports) but nothing under platform/linux/, and `Q*` matches <QWidget>.
//
// Of the rules that match an include, the one with the longest pattern decides; between patterns
// of the same length, the deeper folder's, then the later line. An include no rule matches is
// allowed only when it is a standard C++ header or a POSIX or Linux system header.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace tarn::architecture {

struct IncludeRule {
    bool allows = true;
    std::string pattern;
    std::string fileGlob; // empty: every file of the folder and below
    std::string origin;   // "src/session/DEPS:4", for messages
};

struct DepsFile {
    bool noParent = false;
    std::vector<IncludeRule> rules;
};

// Reads the text of the DEPS file named `name` (as messages should show it). Fails with a
// message naming the line on the first line it cannot read.
tl::expected<DepsFile, std::string> parseDepsFile(std::string_view text, std::string_view name);

// '*' matches any run of characters other than '/'; everything else matches itself.
bool globMatches(std::string_view glob, std::string_view text);

// True when `pattern` matches the whole of `include` or its first components.
bool patternMatches(std::string_view pattern, std::string_view include);

// Standard C++ headers and the POSIX and Linux system headers, which every file may include.
bool isSystemHeader(std::string_view include);

struct Verdict {
    bool allowed = false;
    const IncludeRule* rule = nullptr; // the rule that decided; null when none matched
};

// Judges `include` in the file named `fileName` (no folder) under `rules`, which run from the
// outermost folder's first line to the innermost folder's last.
Verdict judgeInclude(std::span<const IncludeRule> rules, std::string_view fileName, std::string_view include);

} // namespace tarn::architecture
