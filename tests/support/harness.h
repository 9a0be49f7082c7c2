// Test helpers: a real GL context on a hidden window, a temporary working directory,
// and running code in a child process to observe exit status and output.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct GLFWwindow;

// The process-wide hidden window, its GL context made current on the main thread. Created
// on first use (with glext_init, as the game does); fails the test when no display is
// available.
GLFWwindow* test_gl_window();
// Leaves no GL context current, as in a process that never made one: the test entry calls it
// after every test, so a test without a window draws nothing whatever ran before it.
void test_gl_release();
// Sets the window clock (window_time) and the frame clock back to 0, as they start in a
// fresh process: the test entry calls it before every test.
void test_clock_reset();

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
// fn returns. The child shares what the process holds (the test window's X connection,
// GL and sound threads), so fn must leave those alone and not end with exit(): use
// run_in_fresh_process for that.
ChildResult run_in_child(const std::function<void()>& fn);

// The same in a new copy of the test program running only the current test: the test runs
// again up to this call (the n-th of the test), and there fn runs with its output captured,
// in the working directory and environment this process has at the call; earlier such calls
// of the test are passed over there. For bodies that open their own window or GL context, or
// that end the process with exit().
ChildResult run_in_fresh_process(const std::function<void()>& fn);
// For a test of what a process starts with: runs the current test again in a fresh copy of
// the test program and expects it to pass there. True here (the test is done: return), false
// in that fresh copy (go on with the test). Use: if(test_runs_in_fresh_process()) return;
bool test_runs_in_fresh_process();
// Called by the test entry when the tests are done: in a fresh process that never reached its
// call (the test took another path), says so and gives the exit status to use.
int fresh_process_finish(int status);

// Runs a program with arguments (no shell), optional time limit in seconds, in the given
// working directory; returns its status and output.
ChildResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                        double timeout_seconds = 30.0);

// Everything written to a stdio stream so far (it is rewound to its start).
std::string read_stream(FILE* f);

// The folder holding the built binaries and generated assets.
std::string run_dir();
