// Test helpers: a real GL context on a hidden window, a temporary working directory,
// and running code in a child process to observe exit status and output.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct GLFWwindow;

// The process-wide hidden window whose GL context is current on the main thread.
// Created on first use; fails the test when no display is available.
GLFWwindow* test_gl_window();

// Creates a fresh directory under /tmp and makes it the working directory. With
// link_assets, the run folder's asset directories (kv6, png, wav, fonts, maps) are linked
// into it read-only by convention: never write below them. The destructor restores the old
// working directory and removes the folder.
class TempDir {
  public:
    explicit TempDir(bool link_assets = false);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes a file relative to the temporary folder.
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

  private:
    std::string path_;
    std::string old_cwd_;
};

// Fixture for tests that draw: GL context current, temp dir as cwd.
class GlTest : public testing::Test {
  protected:
    explicit GlTest(bool link_assets = false) : dir(link_assets) {}
    void SetUp() override;
    GLFWwindow* window = nullptr;
    TempDir dir;
};

// The same with the generated assets linked into the temp dir (read only).
class GlAssetTest : public GlTest {
  protected:
    GlAssetTest() : GlTest(true) {}
};

struct ChildResult {
    int exit_code = -1; // -1 when the child did not exit normally
    int signal = 0;     // the signal that ended it, if any
    std::string output; // stdout and stderr together
};

// Runs fn in a forked child with stdout and stderr captured; the child exits with 0 when
// fn returns.
ChildResult run_in_child(const std::function<void()>& fn);

// Runs a program with arguments (no shell), optional time limit in seconds, in the given
// working directory; returns its status and output.
ChildResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                        double timeout_seconds = 30.0);

// Everything written to a stdio stream so far (it is rewound to its start).
std::string read_stream(FILE* f);

// The folder holding the built binaries and generated assets.
std::string run_dir();
