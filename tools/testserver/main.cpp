// Entry of the test server: a small game server for tests and for playing locally.
#include "testserver.h"

#include "core/log.h"

int main(int argc, char** argv) {
    log_set_level(LOG_INFO);
    testserver_options options = testserver_parse_options(argc, argv);
    testserver_map map = testserver_map_load(options.map_path, options.corrupt_map);
    return testserver_run(options, map);
}
