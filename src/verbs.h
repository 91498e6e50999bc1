// The verb table and the driver's entry.
#pragma once

void help();
int driver_main(int argc, char** argv);

// The everyday verbs.
int cmd_bleed(int argc, char** argv);
int cmd_drip(int argc, char** argv);
// A program from a source: linked when it imports, else compiled. 0 on success.
int build(const char* src, const char* out);
