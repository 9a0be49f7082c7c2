// Where the game finds its assets and keeps the files it writes: a run folder (the assets
// next to the binary, files in the working directory), or an installed copy (assets under
// ../share/torvane, files in the XDG base directories of the user).
#pragma once

#include <string>

// Decides from the executable's own location which of the two this is. Before it runs (and
// in the tests) assets are read relative to the working directory.
void paths_init();
// 1 when running as an installed copy.
int paths_installed();
// The path of an asset given by its relative name ("kv6/playerhead.kv6").
std::string paths_asset(const char* name);
// Where a file the game writes lives, given its run-folder name: "config.ini", "logs/…",
// "screenshots/…", "demos/…" or "cache/…". In a run folder the name is kept; installed,
// config.ini goes to $XDG_CONFIG_HOME/torvane, logs to $XDG_STATE_HOME/torvane/logs,
// screenshots and demos to $XDG_DATA_HOME/torvane/screenshots and …/demos, and cache to
// $XDG_CACHE_HOME/torvane (each with the usual fallback under $HOME). The folder that holds it is
// created when missing.
std::string paths_place(const std::string& name);
