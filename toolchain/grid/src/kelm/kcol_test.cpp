/*
 * Tests reading and writing .kcol packages: the receipt chain's encoding and linking, a full round
 * trip of state, chain and laws, the exact message for each kind of damage to the fixed part or
 * the section table, the older QUORVE1 and QUORVE2 layouts with netlist structure text, resuming a
 * run, and mutation fuzzing. Packages are also built by hand: Bytes writes little-endian pieces,
 * Fixed lays out the fixed part of the oscillator's package, sections appends a SEC1 table, and
 * seal closes the bytes with the SHA-256 trailer that the reader checks first.
 */
#include "kelm/kcol.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "../../fuzz/fuzz_common.hpp"
#include "files.hpp"
#include "kelm/simulator.hpp"
#include "v2/tools.hpp"

namespace {

using kelm::Grid;
namespace kcol = kelm::kcol;

// A two-switch oscillator with a delayed wire and an external input: state that a resume must
// carry exactly.
constexpr std::string_view OSC =
    "[wires]\n0\tclk\tsw:0\t0\t3\n1\tq\tsw:1\t-\t0\n2\tk\text:k\t1\t0\n"
    "[switches]\n0\tinv\tnot\t0\t0\n1\tmix\tor\t0,2\t1\n[outputs]\n0\tclk\n1\tq\n";

// The same with a third switch: its graded block no longer fits in a trailer's 32 bytes.
constexpr std::string_view OSC3 =
    "[wires]\n0\tclk\tsw:0\t0\t3\n1\tq\tsw:1\t-\t0\n2\tk\text:k\t1\t0\n"
    "[switches]\n0\tinv\tnot\t0\t0\n1\tmix\tor\t0,2\t1\n2\tidle\tor\t2\t-\n[outputs]\n0\tclk\n1\tq\n";

// The v2 reader's result is dereferenced directly, so OSC must stay valid structure text.
Grid osc() { return *v2::deserialize_grid(OSC); }

// Little-endian pieces of a hand-made package.
struct Bytes {
    // Each writer appends to s and returns *this so that pieces chain; u32(0x01020304) appends 04
    // 03 02 01.
    std::string s;
    Bytes& u8(std::uint8_t v) { s += char(v); return *this; }
    Bytes& u32(std::uint32_t v) { for (int i = 0; i < 4; ++i) u8(std::uint8_t(v >> 8 * i)); return *this; }
    Bytes& u64(std::uint64_t v) { for (int i = 0; i < 8; ++i) u8(std::uint8_t(v >> 8 * i)); return *this; }
    // The float's bit pattern goes out as a u32, so NaN and signed zero keep their exact bits.
    Bytes& f32(float v) { std::uint32_t b; std::memcpy(&b, &v, 4); return u32(b); }
    // A u64 length and then the raw bytes: str("q") is 9 bytes, 01 and seven zeros, then 'q'.
    Bytes& str(std::string_view v) { u64(v.size()); s += v; return *this; }
    Bytes& raw(std::string_view v) { s += v; return *this; }
};

// Appends the 32-byte SHA-256 digest of everything before it, so a hand-edited body gets past the
// checksum and reaches the check a case is aimed at.
std::string seal(std::string body) {
    auto d = crypto::sha256(body);
    body.append(reinterpret_cast<const char*>(d.data()), d.size());
    return body;
}

// The fixed part of a package of the oscillator, with the fields a case changes.
struct Fixed {
    // The magic is written raw, 7 bytes with no length; name and structure carry u64 lengths.
    std::string magic = "QUORVE3", name = "unnamed", structure = std::string(OSC);
    std::uint64_t switches = 2, wires = 3, out_index = 1, out_count = 1;
    bool graded = true, cut_graded = false;
    std::string build() const {
        Bytes b;
        b.raw(magic).str(name).str(structure).u64(switches);
        // Each switch record is 13 bytes: a u8 of 1, an f32 weight of 1.0 and a u64 of i + 1.
        // Records are capped at three, which covers the OSC3 cases, so a larger count would change
        // only the count field.
        for (std::uint64_t i = 0; i < std::min<std::uint64_t>(switches, 3); ++i)
            b.u8(1).f32(1.0f).u64(i + 1);
        // Two u64 counts, the second left out for QUORVE1; the older-layout test reads the 2 back
        // as the lineage count.
        b.u64(0);
        if (magic != "QUORVE1") b.u64(2);
        b.u64(wires);
        // One energy byte per wire, then one u64 hold per wire, again capped at three, so wires =
        // 4 changes only the count.
        for (std::uint64_t i = 0; i < std::min<std::uint64_t>(wires, 3); ++i) b.u8(1);
        for (std::uint64_t i = 0; i < std::min<std::uint64_t>(wires, 3); ++i) b.u64(0);
        b.u64(out_count);
        // Only a count of exactly 1 writes an entry: wire index out_index with label "q". A huge
        // count therefore has no entries behind it.
        if (out_count == 1) b.u64(out_index).str("q");
        // The graded block is a u8 and a u64 of zero, then 12 bytes per switch. QUORVE1 has none.
        // cut_graded keeps the 9-byte head but drops the per-switch bytes.
        if (graded && magic != "QUORVE1") {
            b.u8(0).u64(0);
            if (!cut_graded) b.raw(std::string(12 * switches, '\0'));
        }
        return b.s;
    }
};

// "(read)" stands for success, so a case can expect a package to read, and the starts_with checks
// below can compare either outcome.
std::string error_of(std::string_view bytes) {
    auto g = kcol::deserialize(bytes);
    return g ? std::string("(read)") : g.error();
}

// A SEC1 table: the magic, a u32 entry count, then per entry a u32 id, a u64 body length and the
// body. sections({{9, "xyz"}}) is 4 + 4 + 4 + 8 + 3 = 23 bytes.
std::string sections(const std::vector<std::pair<std::uint32_t, std::string>>& list) {
    Bytes b;
    b.raw("SEC1").u32(std::uint32_t(list.size()));
    for (const auto& [id, body] : list) b.u32(id).u64(body.size()).raw(body);
    return b.s;
}

// Mirrors receipts_section_body, a u64 count then 113-byte links, but from any list, so links can
// be reordered or altered by hand.
std::string chain_body(const std::vector<kelm::CoreReceipt>& links) {
    Bytes b;
    b.u64(links.size());
    for (const auto& l : links) b.raw(kcol::encode_receipt(l));
    return b.s;
}

// Two properly chained links.
std::vector<kelm::CoreReceipt> two_links() {
    Grid g = osc();
    // The first link is pushed before the second is made, so the second's seq and prev chain on
    // it.
    g.receipts.push_back(kcol::next_receipt(g, 4));
    g.receipts.push_back(kcol::next_receipt(g, 9));
    return g.receipts;
}

// A law section body: the kind byte, the floats, then one more byte only when tail >= 0. Home is 1
// + 3 * 4 = 13 bytes, drift 17 (18 with a tail), adapt 9 (10 with a tail).
std::string law(std::uint8_t kind, std::initializer_list<float> values, int tail = -1) {
    Bytes b;
    b.u8(kind);
    for (float v : values) b.f32(v);
    if (tail >= 0) b.u8(std::uint8_t(tail));
    return b.s;
}
std::string floats(std::initializer_list<float> values) {
    Bytes b;
    for (float v : values) b.f32(v);
    return b.s;
}

// Gives every field the package carries a value other than its default: a swept state, a hold, a
// weight, a lineage, both counts, all four laws, rates, fatigue and two chained receipts. A field
// the writer dropped would then show in the round trip.
Grid rich_grid() {
    Grid g = osc();
    kelm::simulator::evaluate_sweep(g);
    g.state.wire_hold[0] = 2;
    g.switches[0].weight = 0.75f;
    g.switches[1].lineage = 40;
    g.set_lineage_count(40);
    g.set_close_edge_count(17);
    g.law = kelm::DriftLaw{0.25f, 0.5f, 1.0f, 0.0f, true};
    g.home = kelm::HomeLaw{0.5f, 0.25f, 10.0f};
    g.adapt = kelm::AdaptLaw{0.125f, 1.0f, true};
    g.moment = 1;
    g.switches[0].rate = 0.5f;
    g.switches[1].rate = 1.0f;
    g.switches[0].fatigue = 0.25f;
    // The receipts are made last, after every change, and each is pushed before the next is made.
    g.receipts.push_back(kcol::next_receipt(g, 3));
    g.receipts.push_back(kcol::next_receipt(g, 5));
    return g;
}

TEST(Receipts, NextLinkChainsOnTheLast) {
    Grid g = osc();
    kelm::CoreReceipt first = kcol::next_receipt(g, 12);
    // A chain on an empty receipt list starts at seq 0 with an all-zero prev.
    EXPECT_EQ(first.seq, 0u);
    EXPECT_EQ(first.prev, crypto::Digest{});
    EXPECT_EQ(first.sweep, 12u);
    EXPECT_EQ(first.switches, 2u);
    EXPECT_EQ(first.wires, 3u);
    EXPECT_EQ(first.structure, crypto::sha256(v2::serialize_grid(g)));
    std::string enc = kcol::encode_receipt(first);
    ASSERT_EQ(enc.size(), kcol::RECEIPT_BYTES);
    // Bytes 0 to 7 are seq and byte 8 is kind, so the sweep starts at byte 9; 12 fits in its low
    // byte.
    EXPECT_EQ(enc[9], 12);  // sweep follows seq and the kind byte
    g.receipts.push_back(first);
    kelm::CoreReceipt second = kcol::next_receipt(g, 20);
    EXPECT_EQ(second.seq, 1u);
    // Each prev is the SHA-256 of the whole 113-byte encoding of the link before.
    EXPECT_EQ(second.prev, crypto::sha256(enc));
}

TEST(Receipts, EmptyAndShortBodies) {
    // An empty chain is just a u64 count of 0; "abc" is three bytes short of the 8-byte count at
    // position 0.
    EXPECT_EQ(kcol::read_receipts_section(Bytes().u64(0).s)->size(), 0u);
    EXPECT_EQ(kcol::read_receipts_section("abc").error(), "kcol truncated (need 8 at pos 0, data 3)");
}

TEST(Kcol, RoundTripKeepsStateChainAndLaws) {
    Grid g = rich_grid();
    std::string bytes = kcol::serialize(g);
    auto back = kcol::deserialize(bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->name, g.name);
    EXPECT_EQ(back->state.closed, g.state.closed);
    EXPECT_EQ(back->state.energized, g.state.energized);
    EXPECT_EQ(back->state.wire_hold, g.state.wire_hold);
    EXPECT_EQ(back->receipts, g.receipts);
    EXPECT_EQ(back->law, g.law);
    EXPECT_EQ(back->home, g.home);
    EXPECT_EQ(back->adapt, g.adapt);
    EXPECT_EQ(back->moment, g.moment);
    EXPECT_EQ(back->close_edges(), 17u);
    EXPECT_EQ(back->lineage_count(), 40u);
    for (std::size_t i = 0; i < g.switch_count(); ++i) {
        EXPECT_EQ(back->switches[i].weight, g.switches[i].weight);
        EXPECT_EQ(back->switches[i].lineage, g.switches[i].lineage);
        EXPECT_EQ(back->switches[i].rate, g.switches[i].rate);
        EXPECT_EQ(back->switches[i].fatigue, g.switches[i].fatigue);
    }
    // Pressing the read-back grid again gives the same bytes, so the writer's output depends only
    // on the grid's contents.
    EXPECT_EQ(kcol::serialize(*back), bytes);
}

TEST(Kcol, NoSectionsMeansNoTable) {
    Grid g = osc();
    std::string bytes = kcol::serialize(g);
    // magic, name, structure, S, switch records, two counts, W, energies and holds, outputs, the
    // graded block, and straight on to the trailer.
    std::size_t outputs = 8 + (16 + 3) + (16 + 1);
    // Worked from the layout: 7 magic, 8 + 7 for "unnamed", 8 + text for the structure, 8 for S,
    // 13 per switch record, 16 for the two counts, 8 for W, 1 + 8 per wire, outputs 8 + (8 + 8 + 3
    // for "clk") + (8 + 8 + 1 for "q"), a 9-byte graded head plus 12 per switch, and the 32-byte
    // trailer.
    EXPECT_EQ(bytes.size(), 7 + (8 + 7) + (8 + v2::serialize_grid(g).size()) + 8 + 13 * 2 + 16 + 8 + 9 * 3 + outputs +
                                9 + 12 * 2 + 32);
    EXPECT_EQ(bytes.find("SEC1"), std::string::npos);
    EXPECT_TRUE(kcol::deserialize(bytes)->receipts.empty());
}

TEST(Kcol, WeakClosedSwitchAndWideHold) {
    Grid g = osc();
    g.switches[1].weight = 0.3f;
    g.state.closed[1] = 1;
    std::string body = kcol::serialize(g);
    // The trailer comes off so the body can be edited and sealed again at the call to deserialize.
    body.resize(body.size() - 32);
    // The first wire's hold, widened past 32 bits, keeps only its low half.
    std::size_t holds = 7 + 15 + 8 + v2::serialize_grid(g).size() + 8 + 2 * 13 + 16 + 8 + 3;
    // holds is the offset of the first wire's u64 hold: the 7 + 15 + 8 + text + 8 + 26 + 16 + 8
    // bytes before the energies, plus three energy bytes. Setting byte 4 adds 2^32, and the test
    // expects only the low 32 bits to survive.
    body[holds + 4] = 1;
    auto back = kcol::deserialize(seal(body));
    ASSERT_TRUE(back) << back.error();
    EXPECT_FALSE(back->is_closed(1));
    EXPECT_EQ(back->state.wire_hold[0], 0u);
}

// Every single flipped byte is refused: the magic as such, everything else by the trailer.
TEST(Kcol, AnyFlippedByteIsRefused) {
    std::string good = kcol::serialize(rich_grid());
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string bad = good;
        // XOR with 0xFF changes every bit, so no flip can leave a byte as it was. A flip inside
        // the trailer fails the checksum as well.
        bad[i] = char(bad[i] ^ 0xFF);
        EXPECT_EQ(error_of(bad), i < 7 ? "not a .kcol package (bad magic)"
                                        : "kcol checksum mismatch — package corrupt") << i;
    }
}

TEST(Kcol, FixedPartMessages) {
    const std::string base = Fixed{}.build();
    auto with = [](auto change) { Fixed f; change(f); return seal(f.build()); };
    struct Case { std::string bytes, message; };
    // The sealed length of the unchanged fixed part, which is what the truncation message reports
    // as data.
    const std::size_t n = base.size() + 32;
    // In the ~0 case the name's length field, bytes 7 to 14, is replaced, and the package keeps
    // its full length n, so the reader at position 15 asks for 2^64 - 1 bytes out of n. QUORVE1
    // takes the structure as netlist text, which OSC is not. OSC3's per-switch graded bytes, 3 *
    // 12 = 36, are more than the 32 trailer bytes behind them.
    const Case cases[] = {
        {std::string("QUORVE3") + std::string(31, 'x'), "not a .kcol package (bad magic)"},
        {with([](Fixed& f) { f.magic = "QUORVE9"; }), "not a .kcol package (bad magic)"},
        {seal("QUORVE3") , "kcol truncated (need "},
        {base.substr(0, 40) + std::string(32, 'x'), "kcol checksum mismatch — package corrupt"},
        {seal(Bytes().raw("QUORVE3").u64(~0ull).raw(base.substr(15)).s),
         "kcol truncated (need 18446744073709551615 at pos 15, data " + std::to_string(n) + ")"},
        {with([](Fixed& f) { f.name = "\xff"; }), "kcol: bad utf8"},
        {with([](Fixed& f) { f.structure = "[wires]\nnonsense\n"; }), "kcol structure: "},
        {with([](Fixed& f) { f.magic = "QUORVE1"; }), "kcol genome re-parse: "},
        {with([](Fixed& f) { f.name = "other"; }), "kcol genome name mismatch"},
        {with([](Fixed& f) { f.switches = 3; }), "kcol switch count mismatch: package 3 vs genome 2"},
        {with([](Fixed& f) { f.wires = 4; }), "kcol wire count mismatch"},
        {with([](Fixed& f) { f.out_index = 3; }), "kcol output wire index out of range"},
        // A count far past the bytes sets nothing aside: read entry by entry, it fails on the way.
        {with([](Fixed& f) { f.out_count = 1ull << 60; }), "kcol "},
        {with([](Fixed& f) { f.structure = OSC3; f.switches = 3; }), "(read)"},
        {with([](Fixed& f) { f.structure = OSC3; f.switches = 3; f.cut_graded = true; }),
         "kcol graded block: kcol truncated (need 36 at pos "},
    };
    for (const Case& c : cases) EXPECT_TRUE(error_of(c.bytes).starts_with(c.message)) << error_of(c.bytes) << " / " << c.message;
}

TEST(Kcol, SectionTableMessages) {
    const std::string fixed = Fixed{}.build();
    const std::size_t T = fixed.size();
    // Each variant damages one thing in an otherwise valid two-link chain.
    auto links = two_links();
    auto bad_seq = links;
    bad_seq[0].seq = 1;
    auto bad_prev = links;
    bad_prev[0].prev[3] = 9;
    auto changed_kind = links;
    // Changing link 0's kind changes its digest, so the error is reported at link 1, whose prev no
    // longer matches.
    changed_kind[0].kind = 7;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { std::string tail, message; };
    // The five bytes after a valid table are left unconsumed, so the reader reports T + 23 of T +
    // 28.
    const std::string spare = sections({{9, "xyz"}}) + "12345";
    // Each tail follows the fixed part at offset T. Section 9 is unknown and skipped. In the
    // truncated chain, positions count within the section body: the count says two, and the second
    // link's first u64 is missing at 121 = 8 + 113. A duplicate law is found from the kind byte
    // alone, before the second section's size is checked, and an empty law section is judged as a
    // drift law.
    const Case cases[] = {
        {"AB", "kcol trailing bytes: 2 at pos " + std::to_string(T) + " (too short for a section table)"},
        {"ABCD", "kcol trailing bytes: unknown tail magic [65, 66, 67, 68] at pos " + std::to_string(T) +
                 " — not a section table"},
        {sections({{9, "xyz"}}), "(read)"},
        {spare, "kcol trailing bytes: consumed " + std::to_string(T + spare.size() - 5) + " of " +
                    std::to_string(T + spare.size())},
        {Bytes().raw("SEC1").u32(1).u32(9).u64(1000).s, "kcol section 9: kcol truncated (need 1000 at pos "},
        {sections({{1, Bytes().u64(0).s}, {1, "x"}}), "kcol: duplicate receipts section"},
        {sections({{1, chain_body(links)}}), "(read)"},
        {sections({{1, chain_body(links).substr(0, 8 + 113)}}), "kcol truncated (need 8 at pos 121, data 121)"},
        {sections({{1, chain_body(bad_seq)}}), "kcol receipt chain: link 0 claims seq 1 (gap or reorder)"},
        {sections({{1, chain_body({links[1], links[0]})}}), "kcol receipt chain: link 0 claims seq 1 (gap or reorder)"},
        {sections({{1, chain_body(bad_prev)}}), "kcol receipt chain broken at link 0 (prev does not match)"},
        {sections({{1, chain_body(changed_kind)}}), "kcol receipt chain broken at link 1 (prev does not match)"},
        {sections({{1, chain_body({links[0]}) + "abc"}}), "kcol receipts section: 3 trailing bytes"},
        {sections({{2, law(2, {0.5f, 0.5f, 5})}, {3, floats({0, 0})}, {2, "\x02"}}), "kcol: duplicate home law section"},
        {sections({{2, law(2, {0.5f, 0.5f})}}), "kcol law section: not a home law of 13 bytes"},
        {sections({{2, law(2, {0.5f, 0.5f, 0.5f})}}), "kcol law section: a home law value out of range"},
        {sections({{2, law(2, {0.0f, 0.5f, 5})}}), "kcol law section: a home law value out of range"},
        {sections({{2, Bytes().u8(3).u32(0).s}, {2, "\x03"}}), "kcol: duplicate moment law section"},
        {sections({{2, Bytes().u8(3).u32(0).u8(0).s}}), "kcol law section: not a moment law of 5 bytes"},
        {sections({{2, law(4, {0.5f, 0.5f})}, {4, floats({0, 0})}, {2, "\x04"}}), "kcol: duplicate adapt law section"},
        {sections({{2, law(4, {0.5f, 0.5f}, 2)}}), "kcol law section: not an adapt law of 9 or 10 bytes"},
        {sections({{2, law(4, {0.0f, 0.5f})}}), "kcol law section: an adapt value outside (0, 1]"},
        {sections({{2, law(1, {0, 0, 0, 0})}, {2, ""}}), "kcol: duplicate law section"},
        {sections({{2, law(1, {0, 0, 0, 0}, 2)}}), "kcol law section: not a drift law of 17 or 18 bytes"},
        {sections({{2, law(5, {0, 0, 0, 0})}}), "kcol law section: not a drift law"},
        {sections({{2, ""}}), "kcol law section: not a drift law of 17 or 18 bytes"},
        {sections({{2, law(1, {0, 2, 0, 0})}}), "kcol law section: a rate outside [0, 1]"},
        {sections({{2, law(1, {0, nan, 0, 0})}}), "kcol law section: a rate outside [0, 1]"},
        {sections({{3, ""}, {3, "x"}}), "kcol: duplicate rates section"},
        {sections({{3, "xyz"}}), "kcol: a rates section that is not whole f32s"},
        {sections({{4, ""}, {4, "x"}}), "kcol: duplicate fatigue section"},
        {sections({{4, "xyzzy"}}), "kcol: a fatigue section that is not whole f32s"},
        {sections({{2, law(2, {0.5f, 0.5f, 5})}}), "kcol: a home law without its rates section"},
        {sections({{2, law(2, {0.5f, 0.5f, 5})}, {3, floats({0.5f})}}), "kcol: the rates section does not match the switch count"},
        {sections({{2, law(2, {0.5f, 0.5f, 5})}, {3, floats({0.5f, 1.5f})}}), "kcol: a part's rate is outside [0, 1]"},
        {sections({{3, floats({0.5f, 0.5f})}}), "kcol: a rates section without a home law"},
        {sections({{2, Bytes().u8(3).u32(2).s}}), "kcol: the moment law names a switch the core does not have"},
        {sections({{2, law(4, {0.5f, 0.5f})}}), "kcol: an adapt law without its fatigue section"},
        {sections({{2, law(4, {0.5f, 0.5f})}, {4, floats({0})}}), "kcol: the fatigue section does not match the switch count"},
        {sections({{2, law(4, {0.5f, 0.5f})}, {4, floats({0, nan})}}), "kcol: a part's fatigue is outside [0, 1]"},
        {sections({{4, floats({0.5f, 0.5f})}}), "kcol: a fatigue section without an adapt law"},
    };
    for (const Case& c : cases) {
        // The tail is sealed together with the fixed part, so each failure comes from the table
        // and not from the trailer.
        std::string got = error_of(seal(fixed + c.tail));
        EXPECT_TRUE(got.starts_with(c.message)) << got << " / " << c.message;
    }
}

// Older packages hold netlist text; a netlist may carry law lines, which the sections must match.
constexpr std::string_view NET =
    "switch 0 inv not 0 -> 0\nswitch 1 mix or 0 2 -> 1\nwire 0 clk sw:0 delay 3 -> 0 1\n"
    "wire 1 q sw:1 ->\nwire 2 k ext:k -> 1\noutput 0 clk\noutput 1 q\n";
// The values match the section bodies built below; "law moment mix" names switch position 1.
constexpr std::string_view NET_LAWS =
    "law drift eta 0.25 beta 0.5 still 1 keep 0\nlaw home target 0.5 gain 0.25 tau 10\n"
    "law adapt rise 0.125 recover 1\nlaw moment mix\n";

// A QUORVE2 package of the oscillator's netlist with all four laws, and the sections they need.
std::string netlist_laws_package() {
    Fixed f;
    f.magic = "QUORVE2";
    f.structure = std::string(NET) + std::string(NET_LAWS);
    const std::string zeros = floats({0, 0});
    // The law sections match NET_LAWS: the moment body u32 1 is "mix", and the two zero floats are
    // the rates and fatigue for the two switches.
    return seal(f.build() + sections({{2, law(1, {0.25f, 0.5f, 1, 0})}, {2, law(2, {0.5f, 0.25f, 10})},
                                      {3, zeros}, {2, Bytes().u8(3).u32(1).s},
                                      {2, law(4, {0.125f, 1})}, {4, zeros}}));
}

TEST(Kcol, OlderLayoutsWithNetlists) {
    const std::string laws = std::string(NET) + std::string(NET_LAWS);
    auto pkg = [](std::string magic, std::string structure, std::string tail) {
        Fixed f;
        f.magic = std::move(magic);
        f.structure = std::move(structure);
        return seal(f.build() + tail);
    };
    const std::string drift = law(1, {0.25f, 0.5f, 1, 0}), home = law(2, {0.5f, 0.25f, 10});
    const std::string adapt = law(4, {0.125f, 1});
    const std::string moment = Bytes().u8(3).u32(1).s, zeros = floats({0, 0});
    // The section order in table is fixed, and each call replaces one law; table's drift, with
    // tail 1, sets the disuse byte the law line leaves false.
    auto table = [&](std::string d, std::string h, std::string m, std::string a) {
        return sections({{2, d}, {2, h}, {3, zeros}, {2, m}, {2, a}, {4, zeros}});
    };
    struct Case { std::string bytes, message; };
    const Case cases[] = {
        {pkg("QUORVE1", std::string(NET), ""), "(read)"},
        {pkg("QUORVE2", std::string(NET), ""), "(read)"},
        {netlist_laws_package(), "(read)"},
        {pkg("QUORVE1", "switch x\n", ""), "kcol genome re-parse: line 1: "},
        {pkg("QUORVE2", laws, ""), "kcol: a home law without its rates section"},
        {pkg("QUORVE2", laws, table(law(1, {0.25f, 0.5f, 1, 0}, 1), home, moment, adapt)),
         "kcol: the law section disagrees with the genome's law line"},
        {pkg("QUORVE2", laws, table(drift, law(2, {0.5f, 0.25f, 11}), moment, adapt)),
         "kcol: the home section disagrees with the genome's home line"},
        {pkg("QUORVE2", laws, table(drift, home, Bytes().u8(3).u32(0).s, adapt)),
         "kcol: the moment section disagrees with the genome's moment line"},
        {pkg("QUORVE2", laws, table(drift, home, moment, law(4, {0.125f, 1}, 1))),
         "kcol: the adapt section disagrees with the genome's adapt line"},
    };
    for (const Case& c : cases) {
        std::string got = error_of(c.bytes);
        EXPECT_TRUE(got.starts_with(c.message)) << got << " / " << c.message;
    }
    // The laws and the state come through, and pressing again writes the newest layout.
    auto g = kcol::deserialize(cases[2].bytes);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->moment, 1u);
    EXPECT_EQ(g->home, (kelm::HomeLaw{0.5f, 0.25f, 10}));
    // Fixed writes each wire's energy byte as 1, and the second of its two counts is 2; both come
    // back through the QUORVE2 reader.
    EXPECT_EQ(g->state.energized, (std::vector<std::uint8_t>{1, 1, 1}));
    EXPECT_EQ(g->lineage_count(), 2u);
    auto again = kcol::deserialize(kcol::serialize(*g));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->adapt, g->adapt);
    // A package read from an older layout is written back as QUORVE3.
    EXPECT_TRUE(kcol::serialize(*g).starts_with("QUORVE3"));
}

// Pressing after N sweeps and resuming gives the batches, and the end state, of the run that was
// never interrupted.
TEST(Kcol, ResumeContinuesLikeTheUninterruptedRun) {
    // A batch is five sweeps with input k on in every third batch; the log records each wire's
    // energy and the first wire's hold after the batch.
    auto batches = [](Grid& g, int n, std::vector<std::string>& log) {
        auto plan = kelm::simulator::make_plan(g);
        for (int b = 0; b < n; ++b) {
            g.set_external("k", b % 3 == 0);
            auto before = g.state.energized;
            for (int s = 0; s < 5; ++s) kelm::simulator::evaluate_sweep(plan, g.state);
            std::string line;
            for (std::size_t w = 0; w < before.size(); ++w) line += char('0' + g.state.energized[w]);
            log.push_back(line + " hold " + std::to_string(g.state.wire_hold[0]));
        }
    };
    Grid whole = osc();
    std::vector<std::string> a, b;
    batches(whole, 7, a);
    Grid first = osc();
    batches(first, 3, b);
    // Sweep 15 is the 3 batches of 5 sweeps run so far.
    first.receipts.push_back(kcol::next_receipt(first, 15));
    auto resumed = kcol::deserialize(kcol::serialize(first));
    ASSERT_TRUE(resumed) << resumed.error();
    std::vector<std::string> rest;
    // The perturbation schedule carries on from batch 3.
    auto plan = kelm::simulator::make_plan(*resumed);
    // Batch numbers resume at 3, so the k schedule (bt % 3) lines up with the uninterrupted run;
    // the first three lines of b and the four lines here together match a's seven.
    for (int bt = 3; bt < 7; ++bt) {
        resumed->set_external("k", bt % 3 == 0);
        for (int s = 0; s < 5; ++s) kelm::simulator::evaluate_sweep(plan, resumed->state);
        std::string line;
        for (auto e : resumed->state.energized) line += char('0' + e);
        b.push_back(line + " hold " + std::to_string(resumed->state.wire_hold[0]));
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ(whole.state.closed, resumed->state.closed);
    EXPECT_EQ(whole.state.wire_hold, resumed->state.wire_hold);
}

// Mutations of real packages, each re-sealed so it gets past the trailer, under the sanitizers:
// the reader answers a grid or a message, never a fault. VX_KCOL_FUZZ=N runs N rounds by hand.
std::string mutate(std::string s, std::mt19937_64& rng) {
    // Edits apply to the body without its trailer; the trailer is rebuilt or put back at the end.
    std::string body = s.substr(0, s.size() - 32);
    for (int edits = 1 + int(rng() % 4); edits > 0; --edits) {
        // An empty body gives position 0, which avoids taking a remainder by zero.
        std::size_t at = body.empty() ? 0 : rng() % body.size();
        switch (rng() % 5) {
            case 0: if (!body.empty()) body[at] = char(rng()); break;
            case 1: body.erase(at, 1 + rng() % 16); break;
            case 2: body.insert(at, std::string(1 + rng() % 8, char(rng()))); break;
            case 3: {  // a large little-endian number over whatever was there
                // Either 2^64 - 1 less 0 to 3, to test count and length checks against huge
                // values, or 0 to 63; it is written little-endian and clipped at the end of the
                // body.
                std::uint64_t v = rng() % 2 ? ~0ull - rng() % 4 : rng() % 64;
                for (int i = 0; i < 8 && at + i < body.size(); ++i) body[at + i] = char(v >> 8 * i);
                break;
            }
            default: body = body.substr(0, at); break;
        }
    }
    // Seven times in eight the body is sealed again, so the checks after the checksum are reached;
    // otherwise the old trailer stays and the checksum path is tested.
    return rng() % 8 ? seal(body) : body + s.substr(s.size() - 32);
}

// Found by fuzzing: a package's output list may carry a label (here an empty one) that its
// structure text cannot hold. It reads and runs, but pressing it again would write a package that
// never reads back, so the writer refuses and leaves nothing behind.
TEST(KcolFuzz, UnreadableStructureIsNotPressedAgain) {
    // A missing file reads as empty bytes, and the ASSERT that follows then fails.
    std::string bytes =
        grid_cli::read_file_bytes(VX_GRID_SOURCE_DIR "/fuzz/regress/kcol/empty-output-label.kcol").value_or("");
    auto g = kcol::deserialize(bytes);
    ASSERT_TRUE(g) << g.error();
    std::string out = testing::TempDir() + "unpressable.kcol";
    auto w = kcol::write_kcol(out, *g);
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().starts_with("write kcol: its structure text does not read back: ")) << w.error();
    // A refused write leaves neither the target nor its part file.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out + ".vxpart"));
}

TEST(KcolFuzz, MutatedPackagesNeverFault) {
    const std::string seeds[] = {kcol::serialize(rich_grid()), kcol::serialize(osc()),
                                 seal(Fixed{}.build() + sections({{9, "abc"}})),
                                 netlist_laws_package()};
    // Every kept input is only read; the test relies on the sanitizers to catch a fault, and the
    // result is not checked.
    for (const std::filesystem::path& p : grid_fuzz::kept_inputs(VX_GRID_SOURCE_DIR, "kcol"))
        (void)kcol::deserialize(grid_cli::read_file_bytes(p.string()).value_or(""));
    const char* env = std::getenv("VX_KCOL_FUZZ");
    // By default, 3000 rounds from seed 5, so each run repeats the same inputs; VX_KCOL_FUZZ sets
    // the count and a random seed.
    long rounds = env ? std::atol(env) : 3000;
    std::mt19937_64 rng(env ? std::random_device{}() : 5);
    for (long i = 0; i < rounds; ++i) {
        std::string bytes = mutate(seeds[i % std::size(seeds)], rng);
        auto g = kcol::deserialize(bytes);
        // Only a package that reads and is also pressable must read back after serializing; a
        // failing input is saved under the test's temp dir.
        if (g && !kcol::unpressable(*g)) {
            // What reads and may be pressed again must read back the same.
            auto again = kcol::deserialize(kcol::serialize(*g));
            if (!again) {
                std::string keep = testing::TempDir() + "kcol-crash-" + std::to_string(i);
                std::ofstream(keep, std::ios::binary) << bytes;
                FAIL() << again.error() << " (input kept as " << keep << ")";
            }
        }
    }
}

}  // namespace
