/*
 * Maps a table's live names to their slots in an open-addressed, linearly probed array whose room
 * is a power of two; put grows it to stay at most half full, and drop closes its gap without
 * tombstones. Path tables hash and compare a backslash as "/".
 */
#include "hc_names.h"

#include <cstring>

#include "hc_files.h"

uint64_t hc_name_looks;

// FNV-1a over the bytes, then a fold of the high bits into the low ones, which the mask keeps.
uint64_t NameSlots::hash(const char* name) const {
  uint64_t h = 1469598103934665603ull;
  for (const char* p = name; *p; p++) h = (h ^ (uint8_t)(paths_ && *p == '\\' ? '/' : *p)) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ h >> 33;
}

bool NameSlots::same(const char* a, const char* b) const {
  return paths_ ? hc_same_path(a, b) : strcmp(a, b) == 0;
}

int NameSlots::find(const char* name) const {
  if (!used_) return -1;
  // Ends because put leaves at least half the entries empty.
  for (size_t h = hash(name) & (room_ - 1);; h = (h + 1) & (room_ - 1)) {
    hc_name_looks++;
    if (!e_[h].name) return -1;
    if (same(e_[h].name, name)) return e_[h].slot;
  }
}

void NameSlots::put(const char* name, int slot) {
  // Room starts at 16 and doubles before the map would pass half full.
  if ((used_ + 1) * 2 > room_) hc_open_grow(e_, room_, 16, [this](const Entry& x) { return hash(x.name); });
  size_t h = hash(name) & (room_ - 1);
  while (e_[h].name) h = (h + 1) & (room_ - 1);
  e_[h] = Entry{name, slot};
  used_++;
}

void NameSlots::drop(const char* name) {
  if (!used_) return;
  size_t h = hash(name) & (room_ - 1);
  for (; e_[h].name; h = (h + 1) & (room_ - 1))
    if (same(e_[h].name, name)) break;
  if (!e_[h].name) return;
  // Moves back the entries after it that would no longer be found past the hole (linear probing
  // leaves no tombstones, so lookups stay short however names come and go).
  size_t hole = h;
  for (size_t j = (h + 1) & (room_ - 1); e_[j].name; j = (j + 1) & (room_ - 1)) {
    size_t home = hash(e_[j].name) & (room_ - 1);
    // The entry moves when the hole lies on its probe path from home.
    if (((j - home) & (room_ - 1)) >= ((j - hole) & (room_ - 1))) {
      e_[hole] = e_[j];
      hole = j;
    }
  }
  e_[hole] = Entry{nullptr, 0};
  used_--;
}

void NameSlots::release() {
  free(e_);
  e_ = nullptr;
  room_ = used_ = 0;
}

void NameSlots::clear() {
  // The room stays allocated.
  if (used_) memset(e_, 0, room_ * sizeof(Entry));
  used_ = 0;
}
