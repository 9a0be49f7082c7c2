// The frame: the local side's simulation tick and the whole draw, in their fixed order.
#pragma once

// One frame of dt seconds: finished chunk meshes, the local player, projection and camera,
// the world and its objects, the local item logic, then the active screen's layers.
void display(float dt);
// The map and the static game objects; part of the world pass of display.
void draw_scene();
