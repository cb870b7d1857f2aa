// The X server of the end-to-end input tests: 1280×800, one monitor.
#include "support/xvfb.h"

namespace {
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new tarn::test::XvfbEnvironment("1280x800x24"));
}
