/*
 * Walks source folders depth first and checks the includes of each source file against the rules
 * in force there. On entering a folder the walk adds that folder's DEPS rules to a copy of the
 * parent's, then checks its files and descends into its subfolders. Problems do not stop the walk:
 * they are collected as messages in the order in which they are met, and the caller gets the whole
 * list at the end.
 */
#include "architecture/layering_check.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "architecture/include_rules.h"
#include "architecture/source_includes.h"

namespace tarn::architecture {
namespace {

namespace fs = std::filesystem;

bool isSourceFile(const fs::path& path)
{
    const std::string extension = path.extension().string();
    return extension == ".h" || extension == ".hpp" || extension == ".cpp" || extension == ".cc";
}

std::string readFile(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// A directory iterator gives entries in no specified order; sorting keeps the messages in the same
// order on every run and machine.
std::vector<fs::path> sortedEntries(const fs::path& folder)
{
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        entries.push_back(entry.path());
    }
    std::ranges::sort(entries);
    return entries;
}

// The rules in force in one folder and the DEPS files they came from.
struct Scope {
    std::vector<IncludeRule> rules;
    std::vector<std::string> depsFiles;
};

class Checker {
public:
    explicit Checker(fs::path root) : root(std::move(root)) {}

    // `scope` is taken by value on purpose: enterFolder changes it, and the copy keeps one
    // folder's rules from leaking into its siblings.
    void checkFolder(const fs::path& folder, Scope scope)
    {
        enterFolder(folder, scope);
        for (const fs::path& entry : sortedEntries(folder)) {
            if (fs::is_directory(entry)) {
                checkFolder(entry, scope);
            } else if (isSourceFile(entry)) {
                checkFile(entry, scope);
            }
        }
    }

    std::vector<std::string> messages;

private:
    // Works on the path text alone, without touching the disk, and writes '/' as the separator.
    std::string relative(const fs::path& path) const { return path.lexically_relative(root).generic_string(); }

    // Adds the folder's own DEPS file, if it has one, to the rules inherited from above.
    void enterFolder(const fs::path& folder, Scope& scope)
    {
        const fs::path depsPath = folder / "DEPS";
        if (!fs::exists(depsPath)) {
            return;
        }
        const std::string name = relative(depsPath);
        auto deps = parseDepsFile(readFile(depsPath), name);
        if (!deps) {
            // The folder's file is then ignored as a whole, even its readable lines, and the files
            // below are judged by the inherited rules.
            messages.push_back(deps.error());
            return;
        }
        if (deps->noParent) {
            // Must come before the insertion, or the folder's own rules would be lost. The list of
            // DEPS files is cleared too, so messages name only files whose rules still count.
            scope = {};
        }
        // Appending keeps the order from outermost to innermost that judgeInclude needs to settle
        // ties.
        scope.rules.insert(scope.rules.end(), deps->rules.begin(), deps->rules.end());
        scope.depsFiles.push_back(name);
    }

    void checkFile(const fs::path& file, const Scope& scope)
    {
        const std::string fileName = file.filename().string();
        for (const SourceInclude& include : findIncludes(readFile(file))) {
            const std::string where = relative(file) + ":" + std::to_string(include.line) + ": ";
            // An include written through a macro has no path to match, so it is reported instead
            // of passed over.
            if (include.path.empty()) {
                messages.push_back(where + include.written + " names no header that can be checked");
                continue;
            }
            const Verdict verdict = judgeInclude(scope.rules, fileName, include.path);
            if (!verdict.allowed) {
                messages.push_back(where + include.written + " crosses a layer: " + reason(verdict, scope));
            }
        }
    }

    // Called only for refused includes, so a deciding rule here is a forbidding one and its
    // pattern can be shown with a '-'.
    static std::string reason(const Verdict& verdict, const Scope& scope)
    {
        if (verdict.rule != nullptr) {
            return "\"-" + verdict.rule->pattern + "\" at " + verdict.rule->origin + " forbids it";
        }
        if (scope.depsFiles.empty()) {
            return "no DEPS file governs this folder";
        }
        std::string files;
        for (const std::string& name : scope.depsFiles) {
            files += (files.empty() ? "" : ", ") + name;
        }
        return "no rule in " + files + " allows it";
    }

    fs::path root;
};

} // namespace

std::vector<std::string> checkLayering(const fs::path& root, std::span<const std::string_view> folders)
{
    Checker checker(root);
    for (const std::string_view folder : folders) {
        const fs::path path = root / folder;
        if (!fs::is_directory(path)) {
            // There is no line to name; the 0 keeps the message in the "path:line:" form.
            checker.messages.push_back(std::string(folder) + ":0: there is no such folder to check");
            continue;
        }
        // Each top folder starts with an empty scope, so the rules of one do not reach the next.
        checker.checkFolder(path, {});
    }
    return checker.messages;
}

} // namespace tarn::architecture
