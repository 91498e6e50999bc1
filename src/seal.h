// Seals (a receipt of one build's digests) and proofs (rebuild and compare with the receipt).
#pragma once

bool bare_name(const char* s);  // a file name alone: no folder, not "." or ".."
int cmd_seal(int argc, char** argv);
int cmd_prove(int argc, char** argv);
