// A recording stand-in for xdg-open, for the tests of opening web pages.
#pragma once

#include "support/harness.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>

// Puts a recording xdg-open first on PATH: it writes each argument on its own line.
struct FakeOpener {
    TempDir dir;
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    FakeOpener() {
        dir.write("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done"
                                  " > \"$(dirname \"$0\")/../opened.tmp\"\n"
                                  "mv \"$(dirname \"$0\")/../opened.tmp\" "
                                  "\"$(dirname \"$0\")/../opened\"\n");
        std::filesystem::permissions(dir.path() + "/bin/xdg-open",
                                     std::filesystem::perms::owner_all);
        setenv("PATH", (dir.path() + "/bin:" + old_path).c_str(), 1);
    }
    ~FakeOpener() { setenv("PATH", old_path.c_str(), 1); }
    // What the opener received, after waiting for it (empty when it never ran).
    std::string opened(pid_t pid) {
        if(pid > 0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
        return dir.read("opened");
    }
};
