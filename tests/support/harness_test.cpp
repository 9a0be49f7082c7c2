// The headless harness itself: a real GL context and a real (silent) OpenAL device.
#include "support/harness.h"

#include <AL/alc.h>
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

// Checks the pieces the other tests stand on: the hidden window's context can clear and read back
// a pixel, the default OpenAL device opens, and a TempDir is the working directory just for its
// own lifetime.
TEST_F(GlTest, ContextDrawsAndReadsBack) {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    glViewport(0, 0, 800, 600);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char px[4] = {};
    glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
}

TEST(Harness, OpenAlDeviceOpens) {
    ALCdevice* device = alcOpenDevice(nullptr);
    ASSERT_NE(device, nullptr) << "is ALSOFT_DRIVERS=null set?";
    alcCloseDevice(device);
}

TEST(Harness, TempDirIsTheWorkingDirectory) {
    std::string before = std::filesystem::current_path().string();
    {
        TempDir dir;
        EXPECT_EQ(std::filesystem::current_path().string(), dir.path());
        // The folder "a" does not exist yet: write() makes missing parent folders before the file.
        dir.write("a/b.txt", "hello");
        EXPECT_EQ(dir.read("a/b.txt"), "hello");
    }
    // The block above ended dir's life, so its destructor has already restored the old directory.
    EXPECT_EQ(std::filesystem::current_path().string(), before);
}

} // namespace
