// GL for the benchmarks (run them under Xvfb): one hidden window, and a player's view of the
// world drawn the way the game's frame draws it.
#pragma once

struct GLFWwindow;

// The process's hidden 800 x 600 window, its context current, with the GL extensions loaded,
// the minimap and fog textures made and the chunk workers started; null without a display.
GLFWwindow* bench_gl_window();

// Starts a frame of the world as the game's frame draws it (depth test, back faces culled,
// flat shading, the fog gradient, the game's projection for a render distance of 128) and
// draws the visible chunks, for an eye 45 high over (cx, cz) looking 40 blocks ahead in x and
// z and down to a height of 30. More of the world may be drawn until bench_gl_world_end, which
// ends the fog and waits for GL to finish.
void bench_gl_world_begin(float cx, float cz);
void bench_gl_world_end();
