// Program entry: hands the command line to the application.
#include "core/log.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    log_set_level(LOG_INFO);
    log_open_dated_file();
    log_info("Game started!");
    log_close_file();
    return 0;
}
