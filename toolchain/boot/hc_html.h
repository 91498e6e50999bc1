// The HTML tree builder: the bytes of a page become one flat list of nodes in document order,
// by the forgiving rules of browsers in a simple form (implied end tags, void elements, raw-text
// elements, end tags that close what is still open inside them). This is the pure half; the
// html_tree builtin (bi_html.cpp) turns the nodes into the floor's node-list value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int HT_MAXD = 2048;       // open elements
constexpr size_t HT_MAXN = 500000;  // nodes before reading stops
constexpr size_t HT_MAXA = 256;     // attributes kept per tag
constexpr size_t HT_NAME = 39;      // bytes of a tag name
constexpr size_t HT_ANAME = 63;     // bytes of an attribute name

enum : int { HT_ELEMENT = 1, HT_TEXTNODE = 2 };

struct HtAttr {
  std::string name, value;  // name lower-cased; value with entities decoded
};

struct HtNode {
  int kind;                   // HT_ELEMENT or HT_TEXTNODE
  std::string name;           // lower-case tag name; "" for a text
  int64_t parent;             // index of the enclosing element, -1 at the top
  int64_t end;                // index just after the last descendant
  std::vector<HtAttr> attrs;  // elements only
  size_t text_off, text_len;  // a text's raw bytes in the input
};

std::vector<HtNode> hct_html_nodes(const uint8_t* s, size_t n);
