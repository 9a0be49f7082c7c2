// Fuzz target: config.ini as the client reads it at start, then written back by the
// settings screen's save and read again.
#include "core/config.h"
#include "core/log.h"
#include "input_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_set_level(LOG_FATAL);
    // config.ini is read from and written to the working folder: a private one.
    char folder[] = "/tmp/torvane-fuzz-config-XXXXXX";
    if(!mkdtemp(folder) || chdir(folder) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_input("config.ini", data, size);
    settings_set_defaults();
    config_reload();
    config_save();
    settings_set_defaults();
    config_reload();
    return 0;
}
