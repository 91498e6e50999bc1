// The names of the live slots of one of the floor's fixed tables (mailboxes, plugs, emitted
// values, virtual files), so that a lookup by name costs a probe or two instead of a walk of the
// table on every call. A table's names are unique among its live slots, so the answer is the one
// its walk gave. The map points at the table's own copy of each name: drop a name before the
// table frees it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hc_val.h"

// Doubles an open-addressed table (an entry without a name is empty; first_room when it has none)
// and puts every entry back at the first free place from hash(entry) & (room - 1).
template <class E, class Hash>
void hc_open_grow(E*& e, size_t& room, size_t first_room, Hash hash) {
  E* old = e;
  size_t old_room = room;
  room = room ? room * 2 : first_room;
  e = (E*)hc_zalloc(room * sizeof(E));
  for (size_t i = 0; i < old_room; i++)
    if (old[i].name) {
      size_t h = hash(old[i]) & (room - 1);
      while (e[h].name) h = (h + 1) & (room - 1);
      e[h] = old[i];
    }
  free(old);
}

class NameSlots {
 public:
  // paths: names compare as hc_same_path has it ("/" and a backslash are one character).
  // No destructor: the tables live for the process, and lookups stay safe during exit.
  explicit constexpr NameSlots(bool paths = false) : paths_(paths) {}
  NameSlots(const NameSlots&) = delete;
  NameSlots& operator=(const NameSlots&) = delete;

  int find(const char* name) const;      // the name's slot, -1 when none has it
  void put(const char* name, int slot);  // a name no live slot has
  void drop(const char* name);           // nothing when no slot has it
  void clear();
  void release();  // clear, and give back the memory

 private:
  struct Entry {
    const char* name;
    int32_t slot;
  };
  uint64_t hash(const char* name) const;
  bool same(const char* a, const char* b) const;
  Entry* e_ = nullptr;
  size_t room_ = 0, used_ = 0;
  bool paths_;
};

// Entries looked at by every NameSlots lookup (tests: a few per call, whatever the table holds).
extern uint64_t hc_name_looks;
