// The user's temporary folder: $TMPDIR when it is absolute, else /tmp; no other variable counts.

#include "platform/places/temporary_directory.hpp"

#include <gtest/gtest.h>

#include "support/scoped_environment.hpp"

namespace drivlet::testing {
namespace {

using std::nullopt;

TEST(TemporaryDirectoryTest, AnAbsoluteTmpdirElseTmp) {
    // The other names some libraries read never count, even naming folders that exist.
    const ScopedEnvironment tmp("TMP", "/usr");
    const ScopedEnvironment temp("TEMP", "/var");
    const ScopedEnvironment tempdir("TEMPDIR", "/etc");
    {
        const ScopedEnvironment unset("TMPDIR", nullopt);
        EXPECT_EQ(platform::userTemporaryDirectory(), "/tmp");
    }
    for (const char* relative : {".", "tmp", ""}) {
        const ScopedEnvironment tmpdir("TMPDIR", relative);
        EXPECT_EQ(platform::userTemporaryDirectory(), "/tmp") << "TMPDIR=" << relative;
    }
    const ScopedEnvironment tmpdir("TMPDIR", "/var/tmp/ann");
    EXPECT_EQ(platform::userTemporaryDirectory(), "/var/tmp/ann");
}

}  // namespace
}  // namespace drivlet::testing
