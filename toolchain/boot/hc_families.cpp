// The order in which the builtin operation tries the families: each family lives in its own file
// and defines one BiFamily; add it here with one extern line and one entry, in its place in the
// order. The first entry whose name and count match wins.
#include "hc_builtin.h"

extern const BiFamily bi_compat_family;
extern const BiFamily bi_core_family;
extern const BiFamily bi_files_family;
extern const BiFamily bi_text_family;
extern const BiFamily bi_crypto_family;
extern const BiFamily bi_tls_family;
extern const BiFamily bi_bytes_family;
extern const BiFamily bi_task_family;
extern const BiFamily bi_msg_family;
extern const BiFamily bi_mod_family;
extern const BiFamily bi_fleet_family;
extern const BiFamily bi_native_family;
extern const BiFamily bi_hw_family;
extern const BiFamily bi_wasm_family;
extern const BiFamily bi_prog_family;
extern const BiFamily bi_block_family;
extern const BiFamily bi_index_family;
extern const BiFamily bi_web_family;
extern const BiFamily bi_screen_family;

// The builtins kept from the older toolchain, tried before the floor's own.
const BiFamily* const hc_old_families[] = {
    &bi_compat_family,
    nullptr,
};

// The floor's families, in order.
const BiFamily* const hc_families[] = {
    &bi_core_family,
    &bi_files_family,
    &bi_text_family,
    &bi_crypto_family,
    &bi_tls_family,
    &bi_bytes_family,
    &bi_task_family,
    &bi_msg_family,
    &bi_mod_family,
    &bi_fleet_family,   // fleet_
    &bi_native_family,  // native_ (after fleet_)
    &bi_hw_family,      // port_, mmio_, irq_, msi_, pci_, dma_, iommu_, acpi_, machine_power, grant_next, hw_use
    &bi_prog_family,    // prog_, img_
    &bi_block_family,   // bm_, and the block cache's hc_ names
    &bi_index_family,   // ix_
    &bi_wasm_family,  // wasm_
    &bi_web_family,  // pic_info, css_cascade, js_run, css_scheme (the wasm_ family goes before it)
    &bi_screen_family,  // gfx_, surf_, boot_flag, cpu_count, pic_load, pic_frames
    nullptr,
};
