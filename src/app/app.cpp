// The application spine: start-up order, command line, main loop and frame pacing, exit
// handler.
#include "app/app.h"

#include "app/frame.h"
#include "audio/sound.h"
#include "client/demo_playback.h"
#include "core/config.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/shared.h"
#include "core/window.h"
#include "game/model.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "net/demo.h"
#include "net/network.h"
#include "net/ping.h"
#include "net/protocol.h"
#include "render/font.h"
#include "render/glx.h"
#include "render/texture.h"
#include "ui/hud.h"
#include "ui/hud_ingame.h"
#include "world/chunk.h"
#include "world/map.h"

#include <GLFW/glfw3.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <sys/stat.h>

namespace {

// The current frame's clock as a 32-bit float, as the frame times have always been: after
// many hours of running they lose resolution.
float frame_start = 0.0f;

void on_close_signal(int) {
    window_request_close();
}

// SIGINT and SIGTERM close the window, so the loop ends and the exit handler runs. The
// handler is one-shot: a second signal ends a process that no longer responds.
void install_signal_handlers() {
    struct sigaction action = {};
    action.sa_handler = on_close_signal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A fresh install has no output folders: screenshots and cached maps need them (logs/ is
// made by the log itself).
void make_output_folders() {
    for(const char* folder : {"screenshots/", "cache/"})
        paths_place(folder);
}

const char* gl_text(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "(none)";
}

void handle_command_line(int argc, char** argv) {
    if(argc < 2)
        return; // the screen chosen by hud_setup stays
    const char* argument = argv[1];
    // The first character is the option dash; an address without one loses a real character.
    const char* address = argument[0] ? argument + 1 : argument;
    // A demo: an existing file whose header says so, or one named like one (which, if it is
    // not a demo after all, is refused on screen while the client stays up).
    if(demo_file_is_demo(address) || demo_file_named(address)) {
        if(demo_playback_open(address))
            hud_change(&hud_ingame);
        return;
    }
    // A map file instead of an address is played offline, as the server list does with a
    // file name typed into its address field.
    if(hud_ingame_map_file(address)) {
        if(!hud_ingame_open_map(address)) {
            log_error("Error: %s is not a map (use --help for instructions)", address);
            exit(1);
        }
        return;
    }
    // A text that is no server address ends the start; a real connect runs while the
    // window draws (the server list shows its progress and, on failure, why).
    if(!network_connect_string(address)) {
        log_error("Error: Connection failed (use --help for instructions)");
        exit(1);
    }
}

// "--help" prints the usage and ends the program; it needs no window, so it is answered
// before one is made.
void handle_help(int argc, char** argv) {
    if(argc < 2 || strcmp(argv[1], "--help") != 0)
        return;
    log_info("Usage: client                     [server browser]");
    log_info("       client -vex://<ip>:<port>  [custom address]");
    log_info("       client -<map file>         [play a map offline]");
    log_info("       client -<demo file>        [play a recorded match back]");
    log_info("Environment: TORVANE_LOG_LEVEL (TRACE ... FATAL), TORVANE_SERVERLIST_URL, "
             "TORVANE_VERSION_URL, TORVANE_RELEASE_URL, TORVANE_NEWS_URL, "
             "TORVANE_LAN_TARGET (ADDR or ADDR:PORT)");
    log_info("Files: config.ini, logs/, screenshots/, demos/ and cache/ in the working "
             "directory of a run folder; installed: $XDG_CONFIG_HOME/torvane/config.ini, "
             "$XDG_STATE_HOME/torvane/logs/, $XDG_DATA_HOME/torvane/screenshots/, "
             "$XDG_DATA_HOME/torvane/demos/, $XDG_CACHE_HOME/torvane/ (man torvane)");
    exit(0);
}

void sleep_seconds(double seconds) {
    struct timespec wait;
    wait.tv_sec = static_cast<time_t>(seconds);
    wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
    nanosleep(&wait, nullptr);
}

// Where a player is, for sounds that follow one; false once the id is free.
bool player_sound_query(int id, SoundVector* pos, SoundVector* velocity) {
    if(id < 0 || id >= PLAYERS_MAX || !players[id].connected)
        return false;
    *pos = {players[id].pos.x, players[id].pos.y, players[id].pos.z};
    *velocity = {players[id].velocity.x, players[id].velocity.y, players[id].velocity.z};
    return true;
}

void main_loop() {
    while(!window_closed()) {
        // One clock for the whole frame: everything below reads window_frame_time().
        window_frame_time_set(window_time());
        float dt = static_cast<float>(window_frame_time() - frame_start);
        frame_start = static_cast<float>(window_frame_time());

        display(dt);                                                  // the frame's passes
        particle_update(dt, static_cast<float>(window_frame_time())); // debris and casings
        sound_update();
        network_update();
        window_update();

        // The limiter and the rate measure real time spent, so they read the wall clock.
        double delay = frame_limiter_delay(frame_start, window_time(), settings.vsync);
        if(delay > 0)
            sleep_seconds(delay);
        double elapsed = window_time() - frame_start;
        if(elapsed > 0)
            fps = static_cast<int>(1.0 / elapsed);
    }
}

} // namespace

int app_main(int argc, char** argv) {
    install_signal_handlers();
    paths_init(); // run folder or installed copy
    settings_set_defaults();
    // INFO unless TORVANE_LOG_LEVEL names another level (tests read DEBUG lines).
    int level = log_level_from_name(getenv("TORVANE_LOG_LEVEL"));
    log_set_level(level >= 0 ? level : LOG_INFO);
    log_open_dated_file(); // on failure the log goes to the console only
    make_output_folders();
    log_info("Game started!");
    handle_help(argc, argv);

    config_reload();
    window_init();
    log_info("Vendor: %s", gl_text(GL_VENDOR));
    log_info("Renderer: %s", gl_text(GL_RENDERER));
    log_info("Version: %s", gl_text(GL_VERSION));
    if(settings.multisamples) {
        glEnable(GL_MULTISAMPLE);
        GLint buffers = 0, samples = 0;
        glGetIntegerv(GL_SAMPLE_BUFFERS, &buffers);
        glGetIntegerv(GL_SAMPLES, &samples);
        log_info("MSAA on, GL_SAMPLE_BUFFERS = %d, GL_SAMPLES = %d", buffers, samples);
    }
    for(int k = 0; k < 1024 && glGetError() != GL_NO_ERROR; k++) {
    }

    // Start-up counts as the frame before the first: messages it shows start now.
    window_frame_time_set(window_time());
    init();
    atexit(on_exit);
    window_set_swap_interval(settings.vsync > 1 ? 0 : settings.vsync);
    handle_command_line(argc, argv);
    main_loop();
    return 0;
}

void init() {
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClearDepth(1.0);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_FOG);

    map_init();                                 // map storage
    chunk_minimap_init();                       // the minimap image
    glext_init();                               // GL extension entry points
    font_init();                                // font files and the baked-size cache
    player_init();                              // player table
    particle_init();                            // particle pool and draw buffers
    network_init();                             // on failure the client stays offline
    kv6_init();                                 // model table
    texture_init(map_minimap, MAP_X, MAP_Z);    // images, palette, minimap, fog gradient
    sound_init();                               // device, effects, channel pool
    sound_set_player_query(player_sound_query); // sounds that follow players
    tracer_init();                              // tracer pool
    hud_setup();                                // first screen
    chunk_set_greedy_meshing(settings.greedy_meshing);
    chunk_init(); // chunks and their worker threads
    ping_init();  // server ping sockets
    weapon_set(); // refill the local player's weapon
}

void on_exit() {
    log_debug("on_exit: shutting down");
    ping_deinit();
    if(settings.show_news) {
        const char* address = news_page_address();
        if(address[0])
            open_web_page(address);
        else
            log_debug("no news page configured");
    }
    if(connection.connected)
        network_disconnect();
    sound_deinit(); // closes the device, which also finishes a recording's file
    window_deinit();
}

double frame_limiter_delay(float start, double now, int vsync) {
    if(vsync <= 1)
        return 0.0;
    double target = 1.0 / vsync;
    if(now - start >= target)
        return 0.0;
    return start + target - now;
}

const char* news_page_address() {
    const char* address = getenv("TORVANE_NEWS_URL");
    return address ? address : TORVANE_NEWS_URL;
}
