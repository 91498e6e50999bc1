// Finding the kit from the driver's own location.
#pragma once

// Fills g_root, g_floor and g_seed from /proc/self/exe; 1 when the floor and the compiler
// artifact are both regular files.
int find_kit();
