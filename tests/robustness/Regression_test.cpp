// Inputs the fuzzers once broke the library with, kept in tests/data as
// regress-<format>-<what>.<ext>; each must now decode safely through every
// export and layout, whole, cut short and inside a KVB container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "Corpus.h"
#include "DecodeEverything.h"
#include "SmallImages.h"

namespace {

// A data directory that can't be opened sets the error code instead of throwing, and the list
// stays empty.
std::vector<std::string> RegressionFiles()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(zeltest::DataDir(), error)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("regress-", 0) == 0)
            names.push_back(name);
    }
    // Directory order is unspecified, so sorting keeps the test order stable between runs.
    std::sort(names.begin(), names.end());
    return names;
}

class RobustRegression : public testing::TestWithParam<std::string> {};

TEST_P(RobustRegression, DecodesSafely)
{
    std::vector<uint8_t> bytes = zeltest::ReadFile(zeltest::DataDir() + "/" + GetParam());
    ASSERT_FALSE(bytes.empty());
    // Nine variants: whole, inside a container, and seven prefixes. A 100-byte file is cut at 12,
    // 25, 37, 50, 62, 75 and 87 bytes; one under 8 bytes also yields an empty prefix.
    std::vector<std::vector<uint8_t>> variants = {bytes, zeltest::Kvb({}, bytes)};
    for (size_t cut = 1; cut < 8; ++cut)
        variants.emplace_back(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * cut / 8));
    for (const std::vector<uint8_t> &variant : variants)
        for (bool bgra : {true, false}) {
            zeltest::MemoryStream stream(variant);
            zeltest::DecodeRun run = zeltest::DecodeEverything(stream, bgra, 8);
            EXPECT_TRUE(run.broken.empty()) << run.broken;
        }
}

// GoogleTest needs unique names without punctuation other than underscores, so files differing
// only in punctuation would clash.
std::string TestName(const testing::TestParamInfo<std::string> &info)
{
    std::string name;
    for (char c : info.param)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

} // namespace

// Without this, GoogleTest fails the suite when no regression file is found.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RobustRegression);
INSTANTIATE_TEST_SUITE_P(Files, RobustRegression, testing::ValuesIn(RegressionFiles()), TestName);
