// The picture probe: a picture's kind and size from its header alone, without decoding a pixel.
// It reads no byte beyond the length it is given and allocates nothing.
#pragma once
#include <cstddef>
#include <cstdint>

// Sets *kind ("png", "gif", "bmp", "svg", "jpeg", or "" when none fits; a constant text) and the
// size (0 when the header does not say); answers 1 when a kind was recognised, else 0.
int pic_probe(const uint8_t* d, size_t n, const char** kind, uint32_t* w, uint32_t* h);

// Inside one tag [t, te): the start of attribute `name`'s quoted value, its end in *vend; or null.
const uint8_t* svg_attr(const uint8_t* t, const uint8_t* te, const char* name, const uint8_t** vend);
// One SVG number at *p before end: answers 1 and moves *p past it, or 0 and leaves *p.
int svg_num(const uint8_t** p, const uint8_t* end, double* out);
