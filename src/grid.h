// The circuit verbs, forwarded unchanged to the grid engine beside the floor.
#pragma once

bool is_circuit_file(const char* path);  // .netlist, .kelm, .kgrid or .kcol, in any case
void grid_engine(char* out);  // bin/vextral-grid beside the floor
int run_grid(const char* verb, int argc, char** argv);
