// Hashes a file whole with the engine's SHA-256 and prints the digest and the seconds it took.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "crypto.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ifstream f(argv[1], std::ios::binary);
    std::string data{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    auto t0 = std::chrono::steady_clock::now();
    auto d = crypto::sha256(data);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s %.3f\n", crypto::to_hex(d).c_str(), s);
}
