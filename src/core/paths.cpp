// Run folder or installed copy: asset locations and the XDG folders of the files we write.
#include "core/paths.h"

#include "core/log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lives for the process: set once by paths_init.
std::string asset_root; // "" (working directory) or a folder ending in '/'
bool installed = false;

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A run folder holds the fonts next to the binary; other assets come with them.
bool holds_assets(const std::string& folder) {
    return is_directory(folder + "fonts") && is_directory(folder + "png");
}

std::string executable_folder() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if(n <= 0)
        return "";
    std::string path(buffer, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

std::string home_folder() {
    const char* home = getenv("HOME");
    if(home && home[0] == '/')
        return home;
    const struct passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
}

// An XDG base directory: the variable when it holds an absolute path (relative ones are
// to be ignored), else the fallback under the home folder.
std::string xdg_folder(const char* variable, const char* fallback) {
    const char* value = getenv(variable);
    if(value && value[0] == '/')
        return value;
    std::string home = home_folder();
    return home.empty() ? "" : home + "/" + fallback;
}

// mkdir -p of every folder on the way to the last '/' of path.
void make_parents(const std::string& path) {
    for(size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string folder = path.substr(0, at);
        // The user's own folders are private, as the XDG base directories ask.
        if(mkdir(folder.c_str(), installed ? 0700 : 0755) != 0 && errno != EEXIST)
            log_warn("could not create %s: %s", folder.c_str(), strerror(errno));
    }
}

} // namespace

void paths_init() {
    std::string folder = executable_folder();
    installed = false;
    asset_root.clear();
    if(folder.empty() || holds_assets(folder)) {
        asset_root = folder;
        return;
    }
    std::string shared = folder + "../share/torvane/";
    if(holds_assets(shared)) {
        asset_root = shared;
        installed = true;
    }
    // Neither: the assets are looked for in the working directory, as a run folder would.
}

int paths_installed() {
    return installed ? 1 : 0;
}

std::string paths_asset(const char* name) {
    return asset_root + name;
}

std::string paths_place(const std::string& name) {
    std::string place = name;
    if(installed) {
        struct Kind {
            const char* prefix; // the run-folder name
            const char* variable;
            const char* fallback;
            const char* folder; // below the base directory
        };
        const Kind kinds[] = {
            {"config.ini", "XDG_CONFIG_HOME", ".config", "torvane/"},
            {"logs/", "XDG_STATE_HOME", ".local/state", "torvane/logs/"},
            {"screenshots/", "XDG_DATA_HOME", ".local/share", "torvane/screenshots/"},
            {"demos/", "XDG_DATA_HOME", ".local/share", "torvane/demos/"},
            {"cache/", "XDG_CACHE_HOME", ".cache", "torvane/"},
        };
        for(const Kind& k : kinds) {
            size_t length = strlen(k.prefix);
            if(name.compare(0, length, k.prefix) != 0)
                continue;
            std::string base = xdg_folder(k.variable, k.fallback);
            if(base.empty())
                break; // no home folder at all: the working directory, as a run folder
            std::string rest = k.prefix[length - 1] == '/' ? name.substr(length) : name;
            place = base + "/" + k.folder + rest;
            break;
        }
    }
    make_parents(place);
    return place;
}
