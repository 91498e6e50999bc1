// The page's document for the script engine: document nodes (JDom), their script objects, the
// insertion and removal rules, and the hooks the evaluator calls for objects of classes 3 to 6.
// Every walk here uses a work list of its own, so a script-built chain of any depth costs no
// host stack.
#pragma once
#include <string>

#include "js.h"

struct Val;

struct JDom {
  int32_t el;      // 1 element, 0 text
  char* name;      // lower-case element name; "" for text; "#document" for the root
  char** an;       // attribute names, in the order first set
  char** av;       // attribute values
  int32_t nat, cat;
  char* text;      // a text node's text as markup writes it (see esc)
  int32_t esc;     // 1: `text` is a script's raw text, written escaped except inside script and
                   // style elements (so moving the node decides its form)
  JDom* parent;
  JDom** kid;
  int32_t nk, ck;
  JObj* wrap;      // the script object, made on first use
  JObj* style;     // the style object, made on first use
};

JDom* js_dom_new(JCtx* c, int el, const char* name, size_t n);
void js_dom_setattr(JCtx* c, JDom* d, const char* name, const char* value, size_t vn);
const char* js_dom_attr(JDom* d, const char* name);  // the value, or none
void js_dom_detach(JDom* k);
int js_dom_append(JCtx* c, JDom* p, JDom* k);  // 0 when refused (k is p or one of its ancestors)
JObj* js_dom_wrap(JCtx* c, JDom* d);
JVal js_escape_text(JCtx* c, const char* p, size_t n);
// A text node's text in markup form, as the node list and innerHTML write it.
std::string js_markup_text(const JDom* t);
JDom* js_first_named(JDom* d, const char* name);
// A whole number field of a node-list entry (an index or an end), 0 when it is not a number.
int64_t js_entry_int(const Val& v);
// The node of one node-list entry (a list of at least 6 items), not attached.
struct List;
JDom* js_dom_from_entry(JCtx* c, const List* e);
// Builds the node list entries from `i` (with the subtree its end index spans) under `parent`.
void js_dom_from_list(JCtx* c, const Val* list, int64_t i, JDom* parent);
// Appends `d` and its subtree to the floor list `out` (a List*), parents before children.
void js_out(JDom* d, int64_t parent, void* out);
// Installs the document: the root's object, the global `document`, the evaluator's hooks.
void js_doc_install(JCtx* c);
