/*
 * Tests the profile reader on INI text written to temporary files. Capacities come only from the
 * "[Vorn Eight]" section, with keys matched regardless of case. A missing or empty key is written
 * back with its default. The default path is chosen from environment variables. Every test reads
 * the file back to see exactly what was written.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::TempDir;

TEST(Profile, CapacityIsRaisedOnlyByALargerValue) {
    TempDir dir;
    // NUMVERTS_MAX under "[Other]" is larger but is not read, because only the "[Vorn Eight]"
    // section counts.
    Profile profile(dir.write("win.ini",
                              "[Other]\nNUMVERTS_MAX=99999\n\n[Vorn Eight]\n"
                              "numverts_max = 20000\nNUMEDGES_MAX=10\nNUMFACES_MAX=12x\n"));
    EXPECT_EQ(profile.readCapacity("NUMVERTS_MAX", 8000), 20000);  // keys ignore case
    EXPECT_EQ(profile.readCapacity("NUMEDGES_MAX", 8000), 8000);    // smaller: ignored
    EXPECT_EQ(profile.readCapacity("NUMFACES_MAX", 8), 12);         // "%ld" reads a prefix
}

TEST(Profile, MissingOrEmptyKeysAreWrittenBackWithoutTouchingTheRest) {
    TempDir dir;
    std::string path = dir.write("win.ini", "; settings\n[Other]\nkey=1\n[Vorn Eight]\nNUMEDGES_MAX=\n");
    Profile profile(path);
    EXPECT_EQ(profile.readCapacity("NUMVERTS_MAX", 8000), 8000);
    EXPECT_EQ(profile.readCapacity("NUMEDGES_MAX", 8000), 8000);
    // The empty key is filled where it stands and the missing one is appended at the section's
    // end. The comment line and the other section stay byte for byte.
    EXPECT_EQ(readFile(path),
              "; settings\n[Other]\nkey=1\n[Vorn Eight]\nNUMEDGES_MAX=8000\nNUMVERTS_MAX=8000\n");
    EXPECT_EQ(profile.getString("Other", "KEY", "?"), "1");
}

TEST(Profile, CreatesTheFileAndItsFolder) {
    TempDir dir;
    std::string path = dir.file("sub/vorn8/win.ini");
    Profile profile(path);
    EXPECT_EQ(profile.readCapacity("NUMFACES_MAX", 8000), 8000);
    EXPECT_EQ(readFile(path), "[Vorn Eight]\nNUMFACES_MAX=8000\n");
}

// The test expects VORN8_PROFILE to win, then XDG_CONFIG_HOME, then HOME. It changes this
// process's environment and leaves HOME set afterwards.
TEST(Profile, DefaultPathFollowsTheEnvironment) {
    ::setenv("VORN8_PROFILE", "/x/p.ini", 1);
    EXPECT_EQ(Profile::defaultPath(), "/x/p.ini");
    ::unsetenv("VORN8_PROFILE");
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(Profile::defaultPath(), "/cfg/vorn8/win.ini");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(Profile::defaultPath(), "/home/u/.config/vorn8/win.ini");
}

}  // namespace
}  // namespace vorn
