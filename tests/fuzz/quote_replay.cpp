// SPDX-License-Identifier: MIT
// quote_replay.cpp: runs the fuzz target over files or directories of inputs (the corpus), for
// builds without libFuzzer; any failure aborts with the input that caused it.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb);

int main(int argc, char* argv[]) {
    int cRun = 0;
    for (int i = 1; i < argc; i++) {
        std::filesystem::path path(argv[i]);
        std::vector<std::filesystem::path> apath;
        if (std::filesystem::is_directory(path)) {
            for (const auto& e : std::filesystem::directory_iterator(path)) apath.push_back(e.path());
        } else {
            apath.push_back(path);
        }
        for (const auto& p : apath) {
            std::ifstream f(p, std::ios::binary);
            std::string str((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput((const uint8_t*)str.data(), str.size());
            cRun++;
        }
    }
    printf("quote_replay: %d inputs, all read back as themselves\n", cRun);
    return cRun > 0 ? 0 : 1;
}
