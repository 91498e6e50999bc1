/*
 * Checks the SHA-256 wrapper two ways: against published digests, and against the system's
 * sha256sum for random inputs whose lengths sit at the padding boundaries.
 */
#include "crypto.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

// Hashes the text and gives back the 64-character lower-case hex string that both tests compare
// against.
std::string hex(std::string_view s) { return crypto::to_hex(crypto::sha256(s)); }

TEST(Sha256, StandardExamples) {
    EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hex("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
                  "klmnopqrlmnopqrsmnopqrstnopqrstu"),
              "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
    // One million bytes cover many compression blocks and make the final buffer length large.
    EXPECT_EQ(hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Lengths around both padding cases and a few blocks long, against the system's sha256sum.
TEST(Sha256, AgreesWithSha256sum) {
    std::mt19937 rng(11);
    // The process id in the file name keeps test processes running at the same time from writing
    // to the same file.
    std::string path = testing::TempDir() + "sha_input_" + std::to_string(::getpid()) + ".bin";
    // With 0x80 and an 8-byte length field, 55 bytes still pad into one block while 56 need a
    // second; 119 and 120 hit the same boundary one block later, and 63, 64, 65 sit around a whole
    // block.
    for (std::size_t n : {1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 4097}) {
        std::string data(n, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before sha256sum reads it.
        std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(n));
        std::FILE* p = ::popen(("sha256sum " + path).c_str(), "r");
        ASSERT_NE(p, nullptr);
        // Sized 65 and zero-filled, so the 64 hex digits read from the pipe form a terminated
        // string.
        char line[65] = {};
        ASSERT_EQ(std::fread(line, 1, 64, p), 64u);
        ::pclose(p);
        EXPECT_EQ(hex(data), std::string(line)) << n;
    }
    ::unlink(path.c_str());
}

}  // namespace
