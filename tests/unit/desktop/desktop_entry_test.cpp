// Autostart entries: the Exec value written for a program path, read back as the desktop reads it.
#include "platform/linux/desktop_entry.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/linux/permissions/linux_permission_checks.h"

namespace tarn {
namespace {

// Two layers of escaping are applied, first the quoting of an Exec argument and then the string
// escapes of the file. A quote becomes \" in the first and \\" in the second; a backslash is
// doubled twice and ends up as four. A percent sign is doubled because a single one starts a field
// code. Newline and tab need only the file layer, so they get one backslash.
TEST(DesktopEntryTest, ExecQuotesAndEscapesEveryAwkwardPath)
{
    struct Case {
        std::string program;
        std::string exec; // as it stands in the file
    };
    for (const Case& c : {
             Case{"/usr/bin/tarn-display", R"("/usr/bin/tarn-display")"},
             Case{"/home/a b/tarn-display", R"("/home/a b/tarn-display")"},
             Case{"/opt/100%/t", R"("/opt/100%%/t")"},
             Case{R"(/opt/"q"/t)", R"("/opt/\\"q\\"/t")"},
             Case{R"(/opt/back\slash/t)", R"("/opt/back\\\\slash/t")"},
             Case{"/opt/$HOME/`x`/t", R"("/opt/\\$HOME/\\`x\\`/t")"},
             Case{"/opt/two\nlines\tand a tab/t", R"("/opt/two\nlines\tand a tab/t")"},
         }) {
        EXPECT_EQ(desktopEntryExec(c.program), c.exec) << c.program;
        // Read back through the file format: the desktop must start exactly this program.
        const auto keys = desktopEntryKeys("[Desktop Entry]\nExec=" + desktopEntryExec(c.program) + "\n");
        // Stops the test here if the key is missing, since at() would throw.
        ASSERT_TRUE(keys.contains("Exec"));
        // The two readers undo one layer each: desktopEntryKeys the string escapes,
        // desktopEntryProgram the quotes and the doubled percent sign.
        EXPECT_EQ(desktopEntryProgram(keys.at("Exec")), c.program) << c.program;
    }
}

TEST(DesktopEntryTest, AStringValueReadsBackExactly)
{
    // The leading space matters because the reader trims blanks around a value. It survives only
    // if the writer escapes it.
    for (const std::string text : {"/usr/bin/tarn-display", "/home/a b/tarn-display", R"(/opt/back\slash/t)",
                                   " /leading space", "/opt/new\nline/t", "/opt/tab\t/t"}) {
        const auto keys = desktopEntryKeys("[Desktop Entry]\nTryExec=" + desktopEntryString(text) + "\n");
        EXPECT_EQ(keys.at("TryExec"), text) << desktopEntryString(text);
    }
}

TEST(DesktopEntryTest, ProgramIsTheFirstArgumentOfExec)
{
    // Arguments after the program, field codes such as %U among them, are left out of the result.
    // Leading blanks are skipped, and quotes keep "/a b/c" together. A quote that never closes and
    // an empty value give no program at all, not a partial one.
    struct Case {
        std::string exec; // string escapes already undone
        std::optional<std::string> program;
    };
    for (const Case& c : {Case{"/usr/bin/tarn-display --hidden %U", "/usr/bin/tarn-display"},
                          Case{"tarn-display", "tarn-display"}, Case{"  /bin/x", "/bin/x"},
                          Case{R"("/a b/c" --x)", "/a b/c"}, Case{R"("/a b/c)", std::nullopt},
                          Case{"", std::nullopt}}) {
        EXPECT_EQ(desktopEntryProgram(c.exec), c.program) << c.exec;
    }
}

TEST(DesktopEntryTest, KeysComeFromTheMainGroupOnly)
{
    // The literal doubles its backslashes, so the parser sees \s and \n and must turn them into a
    // space and a line break. The line without "=" is skipped.
    const auto keys = desktopEntryKeys("# written by hand\n"
                                       "[Desktop Entry]\n"
                                       "Name=Tarn Display\n"
                                       "Name[de]=Tarn Anzeige\n"
                                       "Comment=two\\slines\\nhere\n"
                                       "Hidden = true \n"
                                       "not a key\n"
                                       "[Desktop Action Other]\n"
                                       "Exec=/bin/false\n");
    // Comparing the whole map also shows what is absent: the translated name does not replace or
    // join "Name", and the Exec of the other group does not leak in.
    EXPECT_EQ(keys, (std::map<std::string, std::string>{
                        {"Name", "Tarn Display"}, {"Comment", "two lines\nhere"}, {"Hidden", "true"}}));
    EXPECT_EQ(desktopEntryBoolean("true"), true);
    EXPECT_EQ(desktopEntryBoolean("false"), false);
    EXPECT_EQ(desktopEntryBoolean("True"), std::nullopt) << "the format's booleans are lower case";
}

// Either sign is enough, so "x11" together with a Wayland display still counts as Wayland. A null
// pointer stands for a variable that is not set, and an empty display name counts the same way.
TEST(WaylandSessionTest, EitherTheSessionTypeOrAWaylandDisplaySaysWayland)
{
    struct Case {
        const char* sessionType;
        const char* waylandDisplay;
        bool wayland;
    };
    for (const Case c : {Case{nullptr, nullptr, false}, Case{"x11", nullptr, false}, Case{"wayland", nullptr, true},
                         Case{"x11", "wayland-0", true}, Case{"tty", "", false}, Case{nullptr, "wayland-1", true}}) {
        // Null is replaced with "-" in the message, because streaming a null const char* is
        // undefined.
        EXPECT_EQ(isWaylandSession(c.sessionType, c.waylandDisplay), c.wayland)
            << (c.sessionType ? c.sessionType : "-") << " " << (c.waylandDisplay ? c.waylandDisplay : "-");
    }
}

} // namespace
} // namespace tarn
