/*
 * Writes a grid to .kcol package bytes and reads them back. A package is a 7-byte magic, the grid
 * name, the structure text, per-switch closed flags, weights and lineages, the close-edge and
 * lineage counters, wire flags and countdowns, the outputs, a graded block, an optional section
 * table, and a 32-byte SHA-256 of everything before it. Reading checks magic and checksum first,
 * rebuilds the structure from its text, then overlays the stored state and checks each count
 * against the rebuilt parts. Table sections are gathered into a Sections value before any reaches
 * the grid, and receipt links chain through the digest of the previous link.
 */
#include "kelm/kcol.hpp"

#include <cstring>
#include <optional>

#include "files.hpp"
#include "kelm/fmt.hpp"
#include "kelm/netlist.hpp"
#include "kelm/text.hpp"
#include "v2/tools.hpp"

namespace kelm::kcol {

namespace {

using Fail = std::unexpected<std::string>;

// All three tags are MAGIC_BYTES long. Version 1 lacks the lineage counter and the graded block,
// version 2 adds them, and version 3 stores the structure in the v2 grid form rather than netlist
// text; serialize writes only version 3.
constexpr std::string_view MAGIC_V1 = "QUORVE1", MAGIC_V2 = "QUORVE2", MAGIC_V3 = "QUORVE3";
constexpr std::string_view SECTION_MAGIC = "SEC1";
// The trailer length is the size of a SHA-256 digest.
constexpr std::size_t MAGIC_BYTES = 7, TRAILER_BYTES = 32;

// ---- writing ----

void put_u8(std::string& out, std::uint8_t v) { out += static_cast<char>(v); }
// Integers go out little-endian, lowest byte first: 0x01020304 becomes 04 03 02 01.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) put_u8(out, std::uint8_t(v >> (8 * i)));
}
void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) put_u8(out, std::uint8_t(v >> (8 * i)));
}
// The raw bit pattern is stored, so every float, NaN included, reads back bit for bit.
void put_f32(std::string& out, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put_u32(out, bits);
}
// Strings carry a u64 byte count, not a character count, ahead of their bytes.
void put_string(std::string& out, std::string_view s) {
    put_u64(out, s.size());
    out += s;
}
template <std::size_t N>
void put_bytes(std::string& out, const std::array<std::uint8_t, N>& b) {
    out.append(reinterpret_cast<const char*>(b.data()), N);
}

// ---- reading ----

// A cursor over the package bytes; every read checks what it needs against what remains before
// it takes anything, and moves on only when it succeeds.
struct Reader {
    std::string_view data;
    std::size_t pos = 0;

    std::expected<std::string_view, std::string> bytes(std::uint64_t n) {
        // Testing pos against the size first keeps the subtraction from wrapping; on failure pos
        // stays where it was.
        if (pos > data.size() || n > data.size() - pos)
            return Fail(fmt("kcol truncated (need {} at pos {}, data {})", n, pos, data.size()));
        std::string_view s = data.substr(pos, n);
        pos += n;
        return s;
    }
    template <class T>
    std::expected<T, std::string> uint() {
        auto b = bytes(sizeof(T));
        if (!b) return Fail(b.error());
        T v = 0;
        // Byte i lands at bit 8i and up, undoing put_u32 and put_u64.
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= T(std::uint8_t((*b)[i])) << (8 * i);
        return v;
    }
    std::expected<std::uint8_t, std::string> u8() { return uint<std::uint8_t>(); }
    std::expected<std::uint32_t, std::string> u32() { return uint<std::uint32_t>(); }
    std::expected<std::uint64_t, std::string> u64() { return uint<std::uint64_t>(); }
    std::expected<float, std::string> f32() {
        auto bits = u32();
        if (!bits) return Fail(bits.error());
        float v;
        std::memcpy(&v, &*bits, 4);
        return v;
    }
    // A failed read rewinds to before the length field too, so the cursor never stops between a
    // length and its bytes; text that is not UTF-8 rewinds the same way.
    std::expected<std::string, std::string> string() {
        std::size_t start = pos;
        auto n = u64();
        if (!n) return Fail(n.error());
        auto b = bytes(*n);
        if (!b) {
            pos = start;
            return Fail(b.error());
        }
        if (!text::is_valid_utf8(*b)) {
            pos = start;
            return Fail(std::string("kcol: bad utf8"));
        }
        return std::string(*b);
    }
};

// TRY(var, expr): var = *expr, or return its error.
#define KCOL_TRY(var, expr)                                     \
    auto var##_r = (expr);                                      \
    if (!var##_r) return Fail(std::move(var##_r.error()));      \
    auto var = std::move(*var##_r)

// Held until the whole table has been read, so apply_sections can check the sections against each
// other and the grid. has_receipts tracks presence apart from the vector, since a receipts section
// with zero links also leaves the vector empty.
struct Sections {
    std::vector<CoreReceipt> receipts;
    bool has_receipts = false;
    std::optional<DriftLaw> law;
    std::optional<HomeLaw> home;
    std::optional<AdaptLaw> adapt;
    std::optional<std::vector<float>> rates, fatigue;
    std::optional<std::uint32_t> moment;
};

// read_values has already checked that the body is whole 4-byte values, so every read in the loop
// has its bytes.
std::vector<float> f32_list(std::string_view body) {
    std::vector<float> out;
    Reader r{body};
    while (r.pos < body.size()) out.push_back(*r.f32());
    return out;
}

std::expected<void, std::string> read_law(std::string_view body, Sections& s) {
    Reader r{body};
    // The first byte names the law kind; an empty body falls to the drift branch and fails its
    // size check there. Sizes are one kind byte plus four per float, with an optional flag byte
    // that must be 1: moment 1+4 = 5, home 1+12 = 13, adapt 1+8 = 9 or 10, drift 1+16 = 17 or 18.
    std::uint8_t kind = body.empty() ? 0 : std::uint8_t(body[0]);
    auto ends_in_one = [&](std::size_t n) { return body.size() == n && body[n - 1] == 1; };
    if (kind == LAW_KIND_MOMENT) {
        // Each kind may appear once, so one table holds at most one law of each kind.
        if (s.moment) return Fail(std::string("kcol: duplicate moment law section"));
        if (body.size() != 5) return Fail(std::string("kcol law section: not a moment law of 5 bytes"));
        r.pos = 1;
        s.moment = *r.u32();
    } else if (kind == LAW_KIND_HOME) {
        if (s.home) return Fail(std::string("kcol: duplicate home law section"));
        if (body.size() != 13) return Fail(std::string("kcol law section: not a home law of 13 bytes"));
        r.pos = 1;
        HomeLaw h{*r.f32(), *r.f32(), *r.f32()};
        if (!(in_unit_open_low(h.target) && in_unit_closed(h.gain) && in_tau_range(h.tau)))
            return Fail(std::string("kcol law section: a home law value out of range"));
        s.home = h;
    } else if (kind == LAW_KIND_ADAPT) {
        if (s.adapt) return Fail(std::string("kcol: duplicate adapt law section"));
        if (body.size() != 9 && !ends_in_one(10))
            return Fail(std::string("kcol law section: not an adapt law of 9 or 10 bytes"));
        r.pos = 1;
        // The flag byte is present only when it is 1, so its presence alone sets sensory_only.
        AdaptLaw a{*r.f32(), *r.f32(), body.size() == 10};
        if (!(in_unit_open_low(a.rise) && in_unit_open_low(a.recover)))
            return Fail(std::string("kcol law section: an adapt value outside (0, 1]"));
        s.adapt = a;
    } else {
        if (s.law) return Fail(std::string("kcol: duplicate law section"));
        if (body.size() != 17 && !ends_in_one(18))
            return Fail(std::string("kcol law section: not a drift law of 17 or 18 bytes"));
        // Size is checked before kind, so a body of an unknown kind reports the size error unless
        // it happens to be 17 or 18 bytes.
        if (kind != LAW_KIND_DRIFT) return Fail(std::string("kcol law section: not a drift law"));
        r.pos = 1;
        DriftLaw d{*r.f32(), *r.f32(), *r.f32(), *r.f32(), body.size() == 18};
        if (!(in_unit_closed(d.eta) && in_unit_closed(d.beta) && in_unit_closed(d.still) &&
              in_unit_closed(d.keep)))
            return Fail(std::string("kcol law section: a rate outside [0, 1]"));
        s.law = d;
    }
    return {};
}

// The two per-switch value sections share this: one of each per table, and a length of whole f32s,
// e.g. 12 bytes for three values; the count against the switches is checked later in apply_values.
std::expected<void, std::string> read_values(std::string_view body,
                                             std::optional<std::vector<float>>& into,
                                             std::string_view what) {
    if (into) return Fail(fmt("kcol: duplicate {} section", what));
    if (body.size() % 4 != 0) return Fail(fmt("kcol: a {} section that is not whole f32s", what));
    into = f32_list(body);
    return {};
}

std::expected<Sections, std::string> read_sections(Reader& r, std::size_t body_end) {
    Sections s;
    // No bytes between the fixed part and the trailer means no table, which is how a package
    // without receipts or laws ends.
    if (r.pos == body_end) return s;
    if (r.pos > body_end || body_end - r.pos < 4) {
        // A damaged fixed part can already reach into the trailer; the count then shows negative.
        auto left = static_cast<std::int64_t>(body_end) - static_cast<std::int64_t>(r.pos);
        return Fail(fmt("kcol trailing bytes: {} at pos {} (too short for a section table)", left,
                        r.pos));
    }
    std::size_t magic_at = r.pos;
    std::string_view magic = *r.bytes(4);
    if (magic != SECTION_MAGIC) {
        std::string shown = "[";
        // The unknown tag is shown as four decimal byte values, since it need not be text.
        for (std::size_t i = 0; i < 4; ++i)
            shown += fmt(i ? ", {}" : "{}", unsigned(std::uint8_t(magic[i])));
        shown += "]";
        return Fail(fmt("kcol trailing bytes: unknown tail magic {} at pos {} — not a section table",
                        shown, magic_at));
    }
    KCOL_TRY(count, r.u32());
    // Each entry is a u32 id, a u64 length and that many bytes; the length is read even for an
    // unknown id, so such a section is skipped whole and later ones still parse.
    for (std::uint32_t i = 0; i < count; ++i) {
        KCOL_TRY(id, r.u32());
        KCOL_TRY(len, r.u64());
        auto body_r = r.bytes(len);
        if (!body_r) return Fail(fmt("kcol section {}: {}", id, body_r.error()));
        std::string_view body = *body_r;
        std::expected<void, std::string> ok;
        switch (id) {
            case SEC_RECEIPTS: {
                if (s.has_receipts) return Fail(std::string("kcol: duplicate receipts section"));
                KCOL_TRY(chain, read_receipts_section(body));
                s.receipts = std::move(chain);
                s.has_receipts = true;
                break;
            }
            case SEC_LAW: ok = read_law(body, s); break;
            case SEC_RATES: ok = read_values(body, s.rates, "rates"); break;
            case SEC_FATIGUE: ok = read_values(body, s.fatigue, "fatigue"); break;
            default: break;  // a section this program does not know is passed over
        }
        if (!ok) return Fail(ok.error());
    }
    // The reader spans the trailer too, so a section length reaching into it would still read;
    // this check catches that as well as bytes left over.
    if (r.pos != body_end) return Fail(fmt("kcol trailing bytes: consumed {} of {}", r.pos, body_end));
    return s;
}

// One value per switch, each finite and within [0, 1], present exactly when its law is.
std::expected<void, std::string> apply_values(Grid& g, bool has_law,
                                              const std::optional<std::vector<float>>& values,
                                              std::string_view law, std::string_view what,
                                              float Switch::*field) {
    // A values section is required exactly when its law is set on the grid, whether that law came
    // from the table or from the structure text.
    if (!has_law) {
        if (values) return Fail(fmt("kcol: a {} section without {}", what, law));
        return {};
    }
    if (!values) return Fail(fmt("kcol: {} without its {} section", law, what));
    // Example: a grid with 4 switches needs exactly 4 values, a 16-byte section.
    if (values->size() != g.switch_count())
        return Fail(fmt("kcol: the {} section does not match the switch count", what));
    // All values are checked before any is written, so a rejected section leaves every switch
    // unchanged.
    for (float v : *values)
        if (!in_unit_closed(v)) {
            std::string one = what == "rates" ? "rate" : std::string(what);
            return Fail(fmt("kcol: a part's {} is outside [0, 1]", one));
        }
    for (std::size_t i = 0; i < values->size(); ++i) g.switches[i].*field = (*values)[i];
    return {};
}

template <class Law>
std::expected<void, std::string> apply_law(std::optional<Law>& grid_law,
                                           const std::optional<Law>& table_law,
                                           std::string_view what) {
    // A law absent from the table keeps whatever the structure text set; a present one must equal
    // that law field for field, and becomes the grid's law when the text had none.
    if (!table_law) return {};
    if (grid_law && !(*grid_law == *table_law))
        return Fail(fmt("kcol: the {} section disagrees with the genome's {} line", what, what));
    grid_law = table_law;
    return {};
}

std::expected<void, std::string> apply_sections(Grid& g, Sections& s) {
    // The grid's receipts are replaced even when the table had none, leaving an empty chain.
    g.receipts = std::move(s.receipts);
    if (auto ok = apply_law(g.law, s.law, "law"); !ok) return ok;
    if (auto ok = apply_law(g.home, s.home, "home"); !ok) return ok;
    // Laws are merged before their values are applied, since has_law reads the merged grid; a home
    // law from the structure text alone still demands a rates section.
    if (auto ok = apply_values(g, g.home.has_value(), s.rates, "a home law", "rates",
                               &Switch::rate);
        !ok)
        return ok;
    if (s.moment) {
        // The moment is a switch position, so with 3 switches only 0 to 2 pass.
        if (*s.moment >= g.switch_count())
            return Fail(std::string("kcol: the moment law names a switch the core does not have"));
        if (g.moment && *g.moment != *s.moment)
            return Fail(std::string("kcol: the moment section disagrees with the genome's moment line"));
        g.moment = s.moment;
    }
    if (auto ok = apply_law(g.adapt, s.adapt, "adapt"); !ok) return ok;
    return apply_values(g, g.adapt.has_value(), s.fatigue, "an adapt law", "fatigue",
                        &Switch::fatigue);
}

}  // namespace

// ---- receipts ----

std::string encode_receipt(const CoreReceipt& l) {
    // The layout is seq (8), kind (1), five counters (40), then two 32-byte digests, 113 bytes in
    // all, little-endian like the rest of the package.
    std::string out;
    out.reserve(RECEIPT_BYTES);
    put_u64(out, l.seq);
    put_u8(out, l.kind);
    for (std::uint64_t v : {l.sweep, l.switches, l.wires, l.close_edges, l.lineage_count})
        put_u64(out, v);
    put_bytes(out, l.structure);
    put_bytes(out, l.prev);
    return out;
}

crypto::Digest receipt_digest(const CoreReceipt& link) {
    // This digest is what the next link must carry as prev.
    return crypto::sha256(encode_receipt(link));
}

// Builds the link that would follow the grid's chain without appending it; the caller must push it
// onto receipts. seq is the current chain length and prev the digest of the last link, left
// value-initialized for the first, which is what read_receipts_section checks.
CoreReceipt next_receipt(const Grid& grid, std::uint64_t sweep, std::uint8_t kind) {
    CoreReceipt l;
    l.seq = grid.receipts.size();
    l.kind = kind;
    l.sweep = sweep;
    l.switches = grid.switch_count();
    l.wires = grid.wire_count();
    l.close_edges = grid.close_edges();
    l.lineage_count = grid.lineage_count();
    // structure hashes the v2 form of the whole grid as it stands.
    l.structure = crypto::sha256(v2::serialize_grid(grid));
    if (!grid.receipts.empty()) l.prev = receipt_digest(grid.receipts.back());
    return l;
}

// A u64 link count followed by each encoded link in chain order.
std::string receipts_section_body(const Grid& grid) {
    std::string out;
    put_u64(out, grid.receipts.size());
    for (const CoreReceipt& l : grid.receipts) out += encode_receipt(l);
    return out;
}

std::expected<std::vector<CoreReceipt>, std::string> read_receipts_section(std::string_view body) {
    Reader r{body};
    KCOL_TRY(count, r.u64());
    std::vector<CoreReceipt> chain;  // grows link by link: the count alone sets nothing aside
    crypto::Digest expected_prev{};
    // Each link must carry seq equal to its index and prev equal to the digest of the link before,
    // the first compared with a value-initialized digest; a changed field in any link but the last
    // breaks the check at the next one.
    for (std::uint64_t i = 0; i < count; ++i) {
        CoreReceipt l;
        KCOL_TRY(seq, r.u64());
        KCOL_TRY(kind, r.u8());
        l.seq = seq;
        l.kind = kind;
        for (std::uint64_t* f : {&l.sweep, &l.switches, &l.wires, &l.close_edges, &l.lineage_count}) {
            KCOL_TRY(v, r.u64());
            *f = v;
        }
        KCOL_TRY(structure, r.bytes(32));
        KCOL_TRY(prev, r.bytes(32));
        std::memcpy(l.structure.data(), structure.data(), 32);
        std::memcpy(l.prev.data(), prev.data(), 32);
        if (l.seq != i) return Fail(fmt("kcol receipt chain: link {} claims seq {} (gap or reorder)", i, l.seq));
        if (l.prev != expected_prev)
            return Fail(fmt("kcol receipt chain broken at link {} (prev does not match)", i));
        expected_prev = receipt_digest(l);
        chain.push_back(l);
    }
    if (r.pos != body.size())
        return Fail(fmt("kcol receipts section: {} trailing bytes", body.size() - r.pos));
    return chain;
}

// ---- the package ----

std::string serialize(const Grid& g) {
    // Fields go out in exactly the order deserialize reads them, so a change to one side needs the
    // same change on the other.
    const std::size_t S = g.switch_count(), W = g.wire_count();
    std::string out(MAGIC_V3);
    put_string(out, g.name);
    put_string(out, v2::serialize_grid(g));
    put_u64(out, S);
    for (std::size_t i = 0; i < S; ++i) {
        put_u8(out, g.is_closed(std::uint32_t(i)) ? 1 : 0);
        put_f32(out, g.switches[i].weight);
        put_u64(out, g.switches[i].lineage);
    }
    put_u64(out, g.close_edges());
    put_u64(out, g.lineage_count());
    put_u64(out, W);
    for (std::size_t i = 0; i < W; ++i) put_u8(out, g.energized(std::uint32_t(i)) ? 1 : 0);
    // Countdowns are widened to u64 here and narrowed back to u32 on read.
    for (std::size_t i = 0; i < W; ++i) put_u64(out, g.state.wire_hold[i]);
    put_u64(out, g.outputs.size());
    for (const Output& o : g.outputs) {
        put_u64(out, o.wire);
        put_string(out, o.label);
    }
    // The graded block: regime, clock and three planes, all zero on this processor-only engine.
    put_u8(out, 0);
    put_u64(out, 0);
    // Twelve zero bytes per switch; a reader of version 2 or later skips exactly this length.
    out.append(12 * S, '\0');

    std::vector<std::pair<std::uint32_t, std::string>> sections;
    auto per_switch = [&](float Switch::*field) {
        std::string body;
        for (const Switch& s : g.switches) put_f32(body, s.*field);
        return body;
    };
    // Each present law gets its own SEC_LAW entry told apart by its kind byte, and rates and
    // fatigue are written only beside home and adapt, matching the pairing apply_values demands on
    // read.
    if (!g.receipts.empty()) sections.emplace_back(SEC_RECEIPTS, receipts_section_body(g));
    if (g.law) {
        std::string b;
        put_u8(b, LAW_KIND_DRIFT);
        for (float v : {g.law->eta, g.law->beta, g.law->still, g.law->keep}) put_f32(b, v);
        // The flag byte is written only when set, giving the 18-byte drift form.
        if (g.law->disuse_slow) put_u8(b, 1);
        sections.emplace_back(SEC_LAW, b);
    }
    if (g.home) {
        std::string b;
        put_u8(b, LAW_KIND_HOME);
        for (float v : {g.home->target, g.home->gain, g.home->tau}) put_f32(b, v);
        sections.emplace_back(SEC_LAW, b);
        sections.emplace_back(SEC_RATES, per_switch(&Switch::rate));
    }
    if (g.moment) {
        std::string b;
        put_u8(b, LAW_KIND_MOMENT);
        put_u32(b, *g.moment);
        sections.emplace_back(SEC_LAW, b);
    }
    if (g.adapt) {
        std::string b;
        put_u8(b, LAW_KIND_ADAPT);
        put_f32(b, g.adapt->rise);
        put_f32(b, g.adapt->recover);
        if (g.adapt->sensory_only) put_u8(b, 1);
        sections.emplace_back(SEC_LAW, b);
        sections.emplace_back(SEC_FATIGUE, per_switch(&Switch::fatigue));
    }
    // With no sections nothing is written here, so the checksum follows the graded block directly.
    if (!sections.empty()) {
        out += SECTION_MAGIC;
        put_u32(out, std::uint32_t(sections.size()));
        for (const auto& [id, body] : sections) {
            put_u32(out, id);
            put_u64(out, body.size());
            out += body;
        }
    }
    // The checksum covers every byte before it, magic included.
    put_bytes(out, crypto::sha256(out));
    return out;
}

// Returns the reason the structure text would not load back, or nothing when it would.
std::optional<std::string> unpressable(const Grid& grid) {
    return v2::kgrid_unloadable(grid, v2::serialize_grid(grid));
}

std::expected<void, std::string> write_kcol(const std::string& path, const Grid& grid) {
    // A package whose structure text does not read back could never be inserted again.
    if (auto why = unpressable(grid)) return Fail("write kcol: " + *why);
    auto ok = grid_cli::replace_file(path, serialize(grid));
    if (!ok) return Fail("write kcol: " + ok.error());
    return {};
}

std::expected<Grid, std::string> deserialize(std::string_view bytes) {
    // Input too short for a magic and a trailer is reported as bad magic.
    if (bytes.size() < MAGIC_BYTES + TRAILER_BYTES)
        return Fail(std::string("not a .kcol package (bad magic)"));
    std::string_view magic = bytes.substr(0, MAGIC_BYTES);
    int version = magic == MAGIC_V1 ? 1 : magic == MAGIC_V2 ? 2 : magic == MAGIC_V3 ? 3 : 0;
    if (version == 0) return Fail(std::string("not a .kcol package (bad magic)"));
    const std::size_t body_end = bytes.size() - TRAILER_BYTES;
    // The checksum is verified before any field is parsed.
    crypto::Digest sum = crypto::sha256(bytes.substr(0, body_end));
    if (std::memcmp(sum.data(), bytes.data() + body_end, TRAILER_BYTES) != 0)
        return Fail(std::string("kcol checksum mismatch — package corrupt"));

    // The reader spans the whole input, trailer included; read_sections bounds itself with
    // body_end.
    Reader r{bytes, MAGIC_BYTES};
    KCOL_TRY(name, r.string());
    KCOL_TRY(structure, r.string());
    Grid g;
    // The structure is rebuilt first, and every stored count after it is checked against that
    // grid.
    if (version == 3) {
        auto built = v2::deserialize_grid(structure);
        if (!built) return Fail("kcol structure: " + built.error());
        g = std::move(*built);
    } else {
        auto built = netlist::parse(structure);
        if (!built) return Fail("kcol genome re-parse: " + built.error().message());
        g = std::move(*built);
    }
    // The name stored outside the structure must equal the one inside it.
    if (g.name != name) return Fail(std::string("kcol genome name mismatch"));

    std::size_t s_at = r.pos;
    auto n_switches = r.u64();
    if (!n_switches) return Fail(fmt("kcol: reading n_switches: {} (pos {})", n_switches.error(), s_at));
    if (*n_switches != g.switch_count())
        return Fail(fmt("kcol switch count mismatch: package {} vs genome {}", *n_switches,
                        g.switch_count()));
    for (std::uint32_t i = 0; i < g.switch_count(); ++i) {
        KCOL_TRY(closed, r.u8());
        KCOL_TRY(weight, r.f32());
        KCOL_TRY(lineage, r.u64());
        g.switches[i].weight = weight;
        g.switches[i].lineage = lineage;
        // Fatigue is still zero here, so a weak switch stored closed comes back open.
        g.set_logic_condition(i, closed != 0);
    }
    KCOL_TRY(close_edges, r.u64());
    g.set_close_edge_count(close_edges);
    // set_lineage_count only raises, so a smaller stored count never lowers the numbers add_switch
    // gave while the structure was rebuilt.
    if (version >= 2) {
        KCOL_TRY(lineage_count, r.u64());
        g.set_lineage_count(lineage_count);
    }
    KCOL_TRY(n_wires, r.u64());
    if (n_wires != g.wire_count()) return Fail(std::string("kcol wire count mismatch"));
    for (std::uint32_t i = 0; i < g.wire_count(); ++i) {
        KCOL_TRY(on, r.u8());
        g.set_energized(i, on != 0);
    }
    for (std::size_t i = 0; i < g.wire_count(); ++i) {
        KCOL_TRY(hold, r.u64());
        g.state.wire_hold[i] = static_cast<std::uint32_t>(hold);
    }
    KCOL_TRY(n_outputs, r.u64());
    std::vector<Output> outputs;  // grows entry by entry: the stored count sets nothing aside
    for (std::uint64_t i = 0; i < n_outputs; ++i) {
        KCOL_TRY(wire, r.u64());
        KCOL_TRY(label, r.string());
        // Each output must name an existing wire position.
        if (wire >= g.wire_count()) return Fail(std::string("kcol output wire index out of range"));
        outputs.push_back(Output{static_cast<std::uint32_t>(wire), std::move(label)});
    }
    g.outputs = std::move(outputs);
    // The graded block is read and discarded; only its length, 12 bytes per switch, is checked.
    if (version >= 2) {
        KCOL_TRY(regime, r.u8());
        KCOL_TRY(clock, r.u64());
        (void)regime;
        (void)clock;
        auto planes = r.bytes(12 * std::uint64_t(g.switch_count()));
        if (!planes) return Fail("kcol graded block: " + planes.error());
    }
    KCOL_TRY(sections, read_sections(r, body_end));
    if (auto ok = apply_sections(g, sections); !ok) return Fail(ok.error());
    return g;
}

std::expected<Grid, std::string> read_kcol(const std::string& path) {
    auto bytes = grid_cli::read_file_raw(path);
    // read_file_raw reports an errno value, turned into text here.
    if (!bytes) return Fail("read kcol: " + std::string(std::strerror(bytes.error())));
    return deserialize(*bytes);
}

}  // namespace kelm::kcol
