/*
 * Turns the text of DEPS files into rules and judges single includes against them. The parser
 * gives each rule its file glob and origin; the caller joins the rules of several folders into one
 * list, outermost first, and the judge lets the longest matching pattern decide. Matching goes
 * component by component, with a small glob matcher for each component, and the same matching
 * looks up the built-in header tables when no rule applies. Nothing here reads files or keeps
 * state, so the result depends on the arguments alone.
 */
#include "architecture/include_rules.h"

#include <algorithm>

namespace tarn::architecture {
namespace {

// The C++ standard library (C++23) and its C compatibility headers.
constexpr std::string_view standardHeaders[] = {
    "algorithm", "any", "array", "atomic", "barrier", "bit", "bitset", "charconv", "chrono", "codecvt",
    "compare", "complex", "concepts", "condition_variable", "coroutine", "deque", "exception", "execution",
    "expected", "filesystem", "flat_map", "flat_set", "format", "forward_list", "fstream", "functional",
    "future", "generator", "initializer_list", "iomanip", "ios", "iosfwd", "iostream", "istream",
    "iterator", "latch", "limits", "list", "locale", "map", "mdspan", "memory", "memory_resource",
    "mutex", "new", "numbers", "numeric", "optional", "ostream", "print", "queue", "random", "ranges",
    "ratio", "regex", "scoped_allocator", "semaphore", "set", "shared_mutex", "source_location", "span",
    "spanstream", "sstream", "stack", "stacktrace", "stdexcept", "stop_token", "streambuf", "string",
    "string_view", "syncstream", "system_error", "thread", "tuple", "type_traits", "typeindex",
    "typeinfo", "unordered_map", "unordered_set", "utility", "valarray", "variant", "vector", "version",
    "cassert", "cctype", "cerrno", "cfenv", "cfloat", "cinttypes", "climits", "clocale", "cmath",
    "csetjmp", "csignal", "cstdarg", "cstddef", "cstdint", "cstdio", "cstdlib", "cstring", "ctime",
    "cuchar", "cwchar", "cwctype",
};

// The C headers, POSIX, and the Linux and glibc extensions; a folder name stands for its headers.
constexpr std::string_view systemHeaders[] = {
    "assert.h", "ctype.h", "errno.h", "fenv.h", "float.h", "inttypes.h", "limits.h", "locale.h", "math.h",
    "setjmp.h", "signal.h", "stdarg.h", "stdbool.h", "stddef.h", "stdint.h", "stdio.h", "stdlib.h",
    "string.h", "time.h", "uchar.h", "wchar.h", "wctype.h", "aio.h", "arpa", "byteswap.h", "dirent.h",
    "dlfcn.h", "endian.h", "err.h", "error.h", "execinfo.h", "fcntl.h", "fnmatch.h", "getopt.h",
    "glob.h", "grp.h", "iconv.h", "ifaddrs.h", "langinfo.h", "libgen.h", "linux", "malloc.h",
    "mqueue.h", "net", "netdb.h", "netinet", "paths.h", "poll.h", "pthread.h", "pwd.h", "regex.h",
    "sched.h", "semaphore.h", "spawn.h", "strings.h", "sys", "syslog.h", "termios.h", "unistd.h",
    "utime.h", "utmp.h", "wordexp.h", "asm", "ucontext.h", "features.h", "alloca.h",
};

// Strips '\r' as well, so a DEPS file with CRLF line ends reads the same as one with LF.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Rejects what could never match an include path as written: quotes, brackets, inner blanks, and a
// slash at either end, which would leave an empty component.
bool isPattern(std::string_view pattern)
{
    return !pattern.empty() && pattern.find_first_of(" \t\"<>") == std::string_view::npos &&
           pattern.front() != '/' && pattern.back() != '/';
}

// The next '/'-separated component of `path`, removed from it.
std::string_view nextComponent(std::string_view& path)
{
    // Without a slash, find gives npos: substr then takes the whole rest and `path` becomes empty,
    // which ends the loop in patternMatches. "fmt/format.h" gives "fmt" and leaves "format.h".
    const auto slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    return component;
}

} // namespace

tl::expected<DepsFile, std::string> parseDepsFile(std::string_view text, std::string_view name)
{
    DepsFile deps;
    std::string fileGlob;
    int lineNumber = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counted before blank and comment lines are skipped, so that origins and errors name the
        // line an editor shows.
        ++lineNumber;
        // The comment is cut off before trimming, so the blanks in front of the '#' go too:
        // "+runtime   # its own folder" becomes "+runtime".
        line = trimmed(line.substr(0, line.find('#')));
        const std::string origin = std::string(name) + ":" + std::to_string(lineNumber);
        if (line.empty()) {
            continue;
        }
        if (line == "noparent") {
            deps.noParent = true;
        } else if (line.size() > 2 && line.front() == '[' && line.back() == ']' && isPattern(line.substr(1, line.size() - 2))) {
            fileGlob = line.substr(1, line.size() - 2);
            // An empty glob is how a rule says that it holds for every file, so `[*]` is stored in
            // that form.
            if (fileGlob == "*") {
                fileGlob.clear();
            }
        } else if ((line.front() == '+' || line.front() == '-') && isPattern(line.substr(1))) {
            // The rule copies the glob in force at this point; a later section line changes only
            // the rules after it.
            deps.rules.push_back({line.front() == '+', std::string(line.substr(1)), fileGlob, origin});
        } else {
            return tl::unexpected(origin + ": cannot read \"" + std::string(line) +
                                  "\": a line is +pattern, -pattern, [file glob] or noparent");
        }
    }
    return deps;
}

// Recursive match of the whole text. For "*.h" against "a.h" the star first takes nothing, which
// fails on '.' against 'a', then takes the 'a', and ".h" matches the rest.
bool globMatches(std::string_view glob, std::string_view text)
{
    if (glob.empty()) {
        return text.empty();
    }
    if (glob.front() != '*') {
        return !text.empty() && text.front() == glob.front() && globMatches(glob.substr(1), text.substr(1));
    }
    // The star takes nothing, or one more character that is not a '/'.
    return globMatches(glob.substr(1), text) ||
           (!text.empty() && text.front() != '/' && globMatches(glob, text.substr(1)));
}

bool patternMatches(std::string_view pattern, std::string_view include)
{
    while (!pattern.empty()) {
        if (include.empty() || !globMatches(nextComponent(pattern), nextComponent(include))) {
            return false;
        }
    }
    return true;
}

bool isSystemHeader(std::string_view include)
{
    const auto matches = [include](std::string_view pattern) { return patternMatches(pattern, include); };
    return std::ranges::any_of(standardHeaders, matches) || std::ranges::any_of(systemHeaders, matches);
}

Verdict judgeInclude(std::span<const IncludeRule> rules, std::string_view fileName, std::string_view include)
{
    Verdict verdict;
    for (const IncludeRule& rule : rules) {
        // The glob is tested against the bare file name, so a section cannot select by folder.
        const bool forThisFile = rule.fileGlob.empty() || globMatches(rule.fileGlob, fileName);
        if (!forThisFile || !patternMatches(rule.pattern, include)) {
            continue;
        }
        // Later rules come from deeper folders or later lines: they win ties.
        if (verdict.rule == nullptr || rule.pattern.size() >= verdict.rule->pattern.size()) {
            verdict = {rule.allows, &rule};
        }
    }
    // The built-in tables count only when no rule matched, so a folder can still forbid a system
    // header with a rule such as `-unistd.h`.
    if (verdict.rule == nullptr) {
        verdict.allowed = isSystemHeader(include);
    }
    return verdict;
}

} // namespace tarn::architecture
