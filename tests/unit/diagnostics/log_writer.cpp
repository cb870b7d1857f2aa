// Appends numbered lines through a RotatingLogFile, as one of several programs sharing a log
// folder would. Used by the two-process test.
//   log_writer <folder> <writer name> <line count> <max bytes>
// When descriptor 3 is open, it first waits for end-of-file there: a start signal that lets
// several writers begin at the same moment.

#include <cstdint>
#include <cstdio>
#include <string>

#include <sched.h>
#include <unistd.h>

#include "diagnostics/rotating_log_file.h"
#include "unit/diagnostics/numbered_lines.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: log_writer <folder> <writer name> <line count> <max bytes>\n");
        return 2;
    }
    char ignored = 0;
    while (::read(3, &ignored, 1) > 0) {
    }
    const std::string writer = argv[2];
    const std::int64_t count = std::stoll(argv[3]);
    tarn::RotatingLogFile file(argv[1], "korvane", std::stoull(argv[4]));
    for (std::int64_t number = 0; number < count; ++number) {
        file.append(tarn::testing::numberedLine(writer, number));
        // Gives the other writers a chance at the lock, so that their lines mix finely.
        ::usleep(1);
    }
    return 0;
}
