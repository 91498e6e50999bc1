// The pressed-grid package (.kcol): a grid's structure text with its running state, its receipt
// chain and its laws, closed by a SHA-256 trailer over every byte before it. Written whole in
// memory and through a part file; read whole, every count checked against the bytes that remain
// before anything is set aside for what it counts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto.hpp"
#include "kelm/grid.hpp"

namespace kelm::kcol {

inline constexpr std::size_t RECEIPT_BYTES = 113;
inline constexpr std::uint32_t SEC_RECEIPTS = 1, SEC_LAW = 2, SEC_RATES = 3, SEC_FATIGUE = 4;
inline constexpr std::uint8_t LAW_KIND_DRIFT = 1, LAW_KIND_HOME = 2, LAW_KIND_MOMENT = 3,
                              LAW_KIND_ADAPT = 4;

// The receipt chain. A link's encoding is 113 little-endian bytes: seq, kind (one byte), sweep,
// switches, wires, close_edges, lineage_count, structure, prev.
std::string encode_receipt(const CoreReceipt& link);
crypto::Digest receipt_digest(const CoreReceipt& link);
// The next link for the grid as it stands; the caller appends it to `receipts`.
CoreReceipt next_receipt(const Grid& grid, std::uint64_t sweep, std::uint8_t kind = 0);
// u64 link count, then the links oldest first.
std::string receipts_section_body(const Grid& grid);
// The chain read back and verified link by link (seq in order, each prev the digest of the link
// before); the first failure's message.
std::expected<std::vector<CoreReceipt>, std::string> read_receipts_section(std::string_view body);

// The package bytes of a grid, always in the newest (QUORVE3) layout.
std::string serialize(const Grid& grid);
// Why the grid cannot be pressed, when its structure text would not read back as the same
// structure; nothing when it can.
std::optional<std::string> unpressable(const Grid& grid);
// serialize, then written through path + ".vxpart"; failure: "write kcol: {reason}".
std::expected<void, std::string> write_kcol(const std::string& path, const Grid& grid);

// A new grid rebuilt from package bytes, or the first failure's message.
std::expected<Grid, std::string> deserialize(std::string_view bytes);
// The whole file ("read kcol: {reason}" when it cannot be read), then deserialize.
std::expected<Grid, std::string> read_kcol(const std::string& path);

}  // namespace kelm::kcol
