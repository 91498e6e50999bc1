// The HazelCode artifact loader: envelope, lines, escapes, interned variable names, per-cell slot
// indexes, and the junction a jump lands on. Tags, builtin names and counts are decoded here once,
// so the interpreter's loop compares integers.
#pragma once
#include <cstddef>
#include <cstdint>

struct Vm;
typedef int (*BiFn)(Vm* vm, int k);

// Operation codes: the 29 slots of the contract, block and end. OP_UNKNOWN faults only when run.
enum OpCode : uint8_t {
  OP_UNKNOWN, OP_PULSE, OP_PULSE_STR, OP_SENSE, OP_HOLD, OP_GROW_ORGAN, OP_READ_FIELD,
  OP_WRITE_FIELD, OP_GROW_LIST, OP_PROBE, OP_IMPLANT, OP_COMBINE, OP_SUBTRACT, OP_SCALE,
  OP_DIVIDE, OP_EQ, OP_NE, OP_LT, OP_LE, OP_GT, OP_GE, OP_SIGNAL, OP_OUTPUT, OP_JUNCTION,
  OP_ROUTE, OP_GATE, OP_DISPATCH, OP_BUILTIN, OP_CHECKTYPE, OP_DISCARD, OP_BLOCK, OP_END,
  OP_COUNT,
};

// The head of a fused run (Op::xcode only, see hc_exec.cpp): two simple operands (a pulse or a
// resolved sense), one of ten number operations, then a push, a gate or a hold. Its xcode is
// OP_FUSED + operation * 3 + tail.
constexpr int OP_FUSED = OP_COUNT;
constexpr int FUSED_KINDS = 30;
// The head of a list read: a resolved sense of the list, a simple index operand, probe.
constexpr int OP_FUSED_PROBE = OP_FUSED + FUSED_KINDS;
// The head of an append to a variable's list: a resolved sense of the list, a simple operand,
// builtin push/2, a hold of the same variable.
constexpr int OP_FUSED_PUSH = OP_FUSED_PROBE + 1;
// builtin len/1 and push/2, which the loop runs itself (when the table gives them the core
// family's functions).
constexpr int OP_X_LEN = OP_FUSED_PUSH + 1;
constexpr int OP_X_PUSH = OP_X_LEN + 1;
// The head of a wide fused run: as OP_FUSED, but an operand may also be the length of a
// variable (sense, builtin len/1) or a variable's list item (sense, simple operand, probe);
// Op::fw holds the operands' lengths in operations.
constexpr int OP_FUSED_WIDE = OP_X_PUSH + 1;
constexpr int OP_XCODES = OP_FUSED_WIDE + FUSED_KINDS;
enum : uint8_t { FK_PUSH = 0, FK_GATE = 1, FK_HOLD = 2 };

// The kind a type guard expects, decoded from its text once.
enum GuardKind : uint8_t { G_FLOAT, G_STR, G_LIST, G_ORGAN, G_NIL, G_BOOL, G_RECORD };

struct Op {
  const char* tag;   // points into the loaded text
  const char* a0;    // decoded text argument (a shared empty text for "_")
  double a1;         // number argument
  int32_t sid;       // interned name id of a variable operation, -1 otherwise
  int32_t sidx;      // slot in the cell's frame, -1 when not resolved
  int32_t prog;      // owning program (0 the boot program)
  int32_t bi;        // cell a dispatch resolved to, -1 not yet
  uint64_t bnb;      // cells in the table when bi was taken
  int32_t ji;        // junction of a route or gate, -1 not yet, HC_JI_NONE none in its cell
  // Decoded once at load:
  uint8_t code;      // OpCode
  uint8_t guard;     // GuardKind of a checktype
  int32_t k;         // whole count of grow_list, grow_organ, builtin, dispatch; -1 damaged
  uint32_t a0len;    // bytes of a0
  BiFn bfn;          // the builtin a builtin operation runs, nullptr when none matches
  const char* gtype; // the expected type of a checktype (after the first ':')
  char* cstr;        // a pulse_str's string box, made when first run and shared after that
  int64_t gpos;      // a checktype's stack position (the number argument over 16; 0 the top)
  uint8_t fuse;      // a combine right before a hold: may append in place (see hc_exec.cpp)
  uint8_t xcode;     // what the loop dispatches on: code, or OP_FUSED at the head of a fused run
  uint8_t fk;        // FK_* tail of a fused run
  uint8_t fw;        // a wide fused run: first operand's operations, plus the second's times 4
};

// Op::ji of a jump whose cell has no junction with its label (the loader links every jump of a
// cell, see hc_load_text).
constexpr int32_t HC_JI_NONE = -2;

struct Block {
  const char* name;
  uint64_t first;    // index of the block line's operation
  int32_t prog;
  int32_t nat;       // 1-based native binding, 0 none
};

constexpr int HC_NAMES_MAX = 4096;   // distinct variable names in a run
constexpr int HC_CELL_VARS = 256;    // variables one cell binds
constexpr size_t HC_OPS_ROOM = 4096; // first room of the operation table
constexpr size_t HC_BLOCKS_ROOM = 64;

extern const char* interned_names[HC_NAMES_MAX];
extern int g_nids;

// Loads text (len bytes, a NUL after them; written in place and kept for the run) as program prog,
// appending to the two tables; links every route and gate of its cells to its junction (Op::ji).
// Answers 0, or 2 after reporting why (see hc_load_error).
int hc_load_text(char* text, size_t len, int prog, Op** ops, size_t* n, size_t* cap,
                 Block** blocks, size_t* nb, size_t* bcap);
// The message of the last refused load (a program loaded while the machine runs keeps it).
extern char hc_load_error[160];

// The junction the route or gate at pc jumps to with this label, or n when there is none: the
// remembered one, else the first after pc in its cell, else the nearest one before it. The loader
// has linked every jump of a cell already; the scan is left for operations outside any cell.
size_t resolve_junction(Op* ops, size_t n, size_t pc, double label);
// Operations and label-table entries looked at while finding junctions, by the loader and
// resolve_junction together (tests check that it grows with the text, not with jumps times cells).
extern uint64_t hc_junction_looks;

// On (the default): the loader marks the runs the loop does in one step (fuse_runs). Tests turn
// it off to check that every run gives what its operations give one by one.
extern bool hc_fuse_ops;

// The cell a dispatch of `name` from program prog calls among blocks[0, nb): the last cell of the
// program with that name, else the one cell of the program whose name ends in "." and the name;
// -1 when there is none or several. An index of names takes in cells as they are appended.
int32_t hc_cell_find(const Block* blocks, size_t nb, int32_t prog, const char* name);
// The last cell of program prog named exactly name, -1 when there is none (a spawn's rule, and a
// restored task's).
int32_t hc_cell_last(const Block* blocks, size_t nb, int32_t prog, const char* name);
// The first cell whose name is this very text (a pointer a cell's name was taken from), -1 none.
int32_t hc_cell_at(const Block* blocks, size_t nb, const char* name);
// Index entries the cell lookups above looked at (tests: a lookup costs a few, whatever the
// number of cells).
extern uint64_t hc_cell_looks;
// The interned id of a variable name, -1 when it was never interned.
int hc_name_id(const char* name);

// Forgets the interned names and the cell index (they point into texts that a test or the fuzzer
// frees).
void hc_load_reset();

// Decodes a tag to its OpCode (both spellings), OP_UNKNOWN when it is none.
uint8_t hc_op_code(const char* tag);
