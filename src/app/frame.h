// The frame: the local side's simulation tick and the whole draw, in their fixed order.
#pragma once

// One frame of dt seconds at the frame clock: finished chunk meshes, the local player, input
// and camera, the simulation of grenades, tracers, the local items and the other players,
// then the world, the objects in it and the active screen's layers.
void display(float dt);
// The map and the static game objects; the world pass of display.
void draw_scene(float now);
