#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeltest {

// Real files written by others live beside the project; a user's clone has
// none, so tests that use them skip when the folder is absent.
std::string CorpusDir();
bool HaveCorpus();
std::vector<uint8_t> ReadFile(const std::string &path);
std::string DataDir(); // tests/data of the source tree

} // namespace zeltest

#define ZEL_REQUIRE_CORPUS()                                         \
    do {                                                             \
        if (!zeltest::HaveCorpus())                                  \
            GTEST_SKIP() << "no corpus at " << zeltest::CorpusDir(); \
    } while (0)
