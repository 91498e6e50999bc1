// The map of a table's live names answers as the walk of the table did, however names come and
// go (and with "/" and a backslash as one character, for paths).
#include "hc_names.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hc_files.h"

namespace {

TEST(NameSlots, AnswersAsTheWalkOfTheTableWhileNamesComeAndGo) {
  for (bool paths : {false, true}) {
    std::mt19937 rng(paths ? 3 : 2);
    const char* parts[] = {"a", "/", "\\", "b", "ab"};
    auto random_name = [&] {
      std::string s;
      for (int k = (int)(rng() % 4); k > 0; k--) s += parts[rng() % 5];
      return s;
    };
    auto same = [&](const std::string& a, const std::string& b) {
      return paths ? hc_same_path(a.c_str(), b.c_str()) : a == b;
    };
    NameSlots map(paths);
    std::vector<std::string> slot(64);  // "" with live false: a free slot
    std::vector<bool> live(64);
    auto walk = [&](const std::string& name) {
      for (size_t i = 0; i < slot.size(); i++)
        if (live[i] && same(slot[i], name)) return (int)i;
      return -1;
    };
    for (int step = 0; step < 20000; step++) {
      std::string name = random_name();
      int at = walk(name);
      ASSERT_EQ(map.find(name.c_str()), at) << step << " '" << name << "'";
      if (at >= 0 && rng() % 2) {  // a name goes
        map.drop(slot[at].c_str());
        live[at] = false;
      } else if (at < 0) {  // a name comes, into a free slot
        size_t i = rng() % slot.size();
        if (live[i]) continue;
        slot[i] = name;
        live[i] = true;
        map.put(slot[i].c_str(), (int)i);
      }
      if (step % 5000 == 4999) {
        map.clear();
        live.assign(live.size(), false);
      }
    }
    map.release();
  }
}

}  // namespace
