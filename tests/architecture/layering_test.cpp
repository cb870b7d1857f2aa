// The layers of the program, checked on every build of the tests: each #include under src/ and
// tools/ must be allowed by the DEPS files beside the code (the format is described in
// include_rules.h).

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "architecture/layering_check.h"
#include "support/temp_folder.h"

namespace tarn::architecture {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A small source tree in a private temporary folder, removed at the end.
class LayeringCheckTest : public ::testing::Test {
protected:
    // Writes a tree in which src/DEPS opens tl/expected.hpp and fmt to all folders, and each
    // subfolder adds its own name and the layers it may use. `folder` is already constructed when
    // this body runs. Tests add source files or replace a DEPS file.
    LayeringCheckTest()
    {
        write("src/DEPS", "# The program.\n+tl/expected.hpp\n+fmt\n");
        write("src/runtime/DEPS", "+runtime\n");
        write("src/runtime/queue.h", "#pragma once\n#include <functional>\n#include <tl/expected.hpp>\n");
        write("src/protocol/DEPS", "+protocol\n+runtime\n[*.cpp]\n+unicode\n");
        write("src/session/DEPS", "+session\n+protocol\n+runtime\n");
        write("src/media/DEPS", "+media\n+protocol\n+runtime\n");
    }

    // An existing file is replaced, which lets a test swap a DEPS file from the constructor. The
    // temporary stream closes at the end of its statement, so the text is on disk before the
    // checker reads it.
    void write(const std::string& path, const std::string& text)
    {
        fs::create_directories((folder / path).parent_path());
        std::ofstream(folder / path) << text;
    }

    std::vector<std::string> check(std::vector<std::string_view> folders = {"src"})
    {
        return checkLayering(folder.path(), folders);
    }

    test::TempFolder folder{"tarn-layering"};
};

// Covers each way to be allowed: the folder's own rule, a rule inherited from src/DEPS (fmt), the
// built-in headers (vector, unistd.h), and a `[*.cpp]` section, which admits unicode in
// framing.cpp.
TEST_F(LayeringCheckTest, AcceptsIncludesTheRulesAllow)
{
    write("src/session/sender.h", "#pragma once\n#include <vector>\n#include \"protocol/framing.h\"\n");
    write("src/session/sender.cpp", "#include \"session/sender.h\"\n#include <fmt/format.h>\n#include <unistd.h>\n");
    write("src/protocol/framing.cpp", "#include \"runtime/queue.h\"\n#include <unicode/utf8.h>\n");
    EXPECT_THAT(check(), IsEmpty());
}

TEST_F(LayeringCheckTest, NamesFileLineIncludeAndRulesOfEachCrossing)
{
    write("src/session/sender.cpp", "#include \"session/sender.h\"\n\n#include \"media/capture_pipeline.h\"\n");
    // The same include passes in a .cpp file; here the `[*.cpp]` section does not apply to the
    // header, so no rule matches.
    write("src/protocol/framing.h", "#pragma once\n#include <unicode/utf8.h>\n");
    // `-fmt` ties in length with the `+fmt` of src/DEPS and wins because it comes from the deeper
    // folder.
    write("src/runtime/DEPS", "+runtime\n-fmt\n");
    write("src/runtime/clock.cpp", "#include <fmt/format.h>\n");
    // ElementsAre also checks the order, which follows the sorted walk: protocol, runtime,
    // session.
    EXPECT_THAT(check(),
                ElementsAre("src/protocol/framing.h:2: #include <unicode/utf8.h> crosses a layer: no rule in src/DEPS, "
                            "src/protocol/DEPS allows it",
                            "src/runtime/clock.cpp:1: #include <fmt/format.h> crosses a layer: \"-fmt\" at "
                            "src/runtime/DEPS:2 forbids it",
                            "src/session/sender.cpp:3: #include \"media/capture_pipeline.h\" crosses a layer: no rule "
                            "in src/DEPS, src/session/DEPS allows it"));
}

TEST_F(LayeringCheckTest, SubfoldersInheritRulesUnlessTheySayNoparent)
{
    write("src/platform/DEPS", "+platform/*.h\n+runtime\n");
    write("src/platform/linux/DEPS", "+platform/linux/*.h\n");
    write("src/platform/linux/x11/DEPS", "+platform/linux/x11\n+xcb\n");
    write("src/platform/linux/x11/capture.cpp", "#include \"platform/connection.h\"\n#include \"runtime/queue.h\"\n"
                                                "#include \"platform/linux/signals.h\"\n#include <xcb/xcb.h>\n"
                                                "#include \"platform/linux/net/tls.h\"\n");
    // `noparent` drops the `+tl/expected.hpp` of src/DEPS, so the second include below is refused
    // and the message lists src/tool/DEPS alone.
    write("src/tool/DEPS", "noparent\n+tool\n");
    write("src/tool/main.cpp", "#include \"tool/options.h\"\n#include <tl/expected.hpp>\n");
    EXPECT_THAT(check(),
                ElementsAre("src/platform/linux/x11/capture.cpp:5: #include \"platform/linux/net/tls.h\" crosses a "
                            "layer: no rule in src/DEPS, src/platform/DEPS, src/platform/linux/DEPS, "
                            "src/platform/linux/x11/DEPS allows it",
                            "src/tool/main.cpp:2: #include <tl/expected.hpp> crosses a layer: no rule in "
                            "src/tool/DEPS allows it"));
}

TEST_F(LayeringCheckTest, ReportsWhatItCannotCheck)
{
    // The second line lacks its sign. The folder holds no source files, so the parse error is its
    // only message.
    write("src/media/DEPS", "+media\nprotocol\n");
    write("src/session/sender.cpp", "#include SENDER_HEADER\n");
    // The fixture never creates "tools", which gives the message for a missing folder; the two
    // problems under src do not keep the check from reaching it.
    EXPECT_THAT(check({"src", "tools"}),
                ElementsAre("src/media/DEPS:2: cannot read \"protocol\": a line is +pattern, -pattern, [file glob] "
                            "or noparent",
                            "src/session/sender.cpp:1: #include SENDER_HEADER names no header that can be checked",
                            "tools:0: there is no such folder to check"));
}

// Runs the checker on the real source tree, whose root comes from the TARN_SOURCE_DIR macro.
TEST(LayeringTest, SourceAndToolsKeepTheirLayers)
{
    const std::string_view folders[] = {"src", "tools"};
    for (const std::string& message : checkLayering(TARN_SOURCE_DIR, folders)) {
        // ADD_FAILURE does not end the test, so one run lists every message.
        ADD_FAILURE() << message;
    }
}

} // namespace
} // namespace tarn::architecture
