// The floor's whole-file reader. Plain host reads for now: virtual files and the placeholder paths
// (HC_TARGET and its kin) route through here once the files family lands.
#include "hc_entry.h"
#include "platform.h"

char* hc_read_file(const char* path, size_t* len) { return plat_read_file(path, len); }
