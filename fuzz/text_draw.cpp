// Fuzz target: arbitrary bytes as a chat line and as raw text, measured and drawn with both
// faces at a few sizes. Needs a display (Xvfb).
#include "core/log.h"
#include "core/shared.h"
#include "gl_context.h"
#include "render/font.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

bool terminus_linked() {
    glob_t found{};
    bool ok = glob("/usr/share/fonts/truetype/terminus/TerminusTTF-[0-9]*.ttf", 0, nullptr,
                   &found) == 0 &&
              symlink(found.gl_pathv[0], "fonts/Terminal.ttf") == 0;
    globfree(&found);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_set_level(LOG_FATAL);
    // The faces the asset generator installs, from the system's font packages.
    char folder[] = "/tmp/torvane-fuzz-fonts-XXXXXX";
    if(!mkdtemp(folder) || chdir(folder) != 0 || mkdir("fonts", 0755) != 0 ||
       symlink("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", "fonts/Fixedsys.ttf") !=
           0 ||
       !terminus_linked())
        abort();
    fuzz_gl_context();
    font_init();
    return 0;
}

// The first byte picks the face and one of eight sizes; the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0)
        return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    font_select(data[0] & 1);
    float height = 8.0f + 6.0f * ((data[0] >> 1) & 7);
    chat_add(CHAT_KILLFEED, 0xFFFFFF, text.c_str());
    font_render(10.0f, 10.0f, height, chat[CHAT_KILLFEED][1]);
    font_render(10.0f, 10.0f, height, text.c_str());
    font_centered(32.0f, 32.0f, height, text.c_str());
    if(!(font_length(height, text.c_str()) >= 0.0f))
        abort();
    return 0;
}
