// Every fixture and corpus file, cut short at many points and with bytes
// flipped by a fixed-seed generator, through the public decoding functions:
// no crash, no sanitizer report, every call answers 0 or 1, nothing on stderr.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "Corpus.h"
#include "DecodeEverything.h"
#include "SmallImages.h"

namespace {

using zeltest::NamedImage;

std::vector<NamedImage> FilesUnder(const std::string &dir, uintmax_t maxSize)
{
    std::vector<NamedImage> files;
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error))
        return files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir, error)) {
        if (!entry.is_regular_file() || entry.path().filename() == "MANIFEST.tsv" ||
            entry.file_size() > maxSize)
            continue;
        files.push_back({entry.path().string(), zeltest::ReadFile(entry.path().string())});
    }
    std::sort(files.begin(), files.end(),
              [](const NamedImage &a, const NamedImage &b) { return a.name < b.name; });
    return files;
}

// Every offset of a small file; for a larger one the first 48 (the headers)
// and `spread` more spaced evenly over the rest.
std::vector<size_t> CutPoints(size_t size, size_t spread)
{
    std::vector<size_t> cuts;
    size_t dense = size <= 160 ? size : 48;
    for (size_t i = 0; i < dense; ++i)
        cuts.push_back(i);
    for (size_t i = 0; dense < size && i < spread; ++i)
        cuts.push_back(dense + (size - dense) * i / spread);
    return cuts;
}

// Flips one to four bytes, mostly in the first 512 bytes where the headers are.
std::vector<uint8_t> Flipped(const std::vector<uint8_t> &bytes, std::mt19937 &rng)
{
    std::vector<uint8_t> out = bytes;
    if (out.empty())
        return out;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) {
        size_t span = rng() % 4 == 0 ? out.size() : std::min<size_t>(out.size(), 512);
        size_t at = rng() % span;
        out[at] = rng() % 2 ? static_cast<uint8_t>(out[at] ^ (1u << (rng() % 8)))
                            : static_cast<uint8_t>(rng());
    }
    return out;
}

void Expect(const zeltest::DecodeRun &run, const std::string &what)
{
    EXPECT_TRUE(run.broken.empty()) << what << ": " << run.broken;
}

void Batter(const NamedImage &file, size_t spread, int flips)
{
    for (size_t cut : CutPoints(file.bytes.size(), spread)) {
        zeltest::MemoryStream stream(
            std::vector<uint8_t>(file.bytes.begin(), file.bytes.begin() + static_cast<long>(cut)));
        Expect(zeltest::DecodeEverything(stream, cut % 2 == 0),
               file.name + " cut at " + std::to_string(cut));
    }
    std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>()(
        std::filesystem::path(file.name).filename().string())));
    for (int i = 0; i < flips; ++i) {
        zeltest::MemoryStream stream(Flipped(file.bytes, rng));
        Expect(zeltest::DecodeEverything(stream, i % 2 == 0, 4),
               file.name + " flip set " + std::to_string(i));
    }
}

} // namespace

TEST(RobustHostileInput, SmallImagesAndTestDataSurviveDamage)
{
    std::vector<NamedImage> files = zeltest::AllSmallImages();
    for (NamedImage &f : FilesUnder(zeltest::DataDir(), 1u << 20))
        files.push_back(std::move(f));
    testing::internal::CaptureStderr();
    for (const NamedImage &file : files)
        Batter(file, 48, 48);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RobustHostileInput, CorpusFilesSurviveDamage)
{
    ZEL_REQUIRE_CORPUS();
    std::vector<NamedImage> files = FilesUnder(zeltest::CorpusDir(), 256u << 10);
    ASSERT_FALSE(files.empty());
    testing::internal::CaptureStderr();
    for (const NamedImage &file : files)
        Batter(file, 8, 6);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Damage inside a container: the same small images wrapped in a KVB header.
TEST(RobustHostileInput, DamagedImagesInsideKvb)
{
    for (const NamedImage &file : zeltest::AllSmallImages()) {
        zeltest::Bytes kvb;
        kvb.text("KVB").u8(0).fill(12).le32(20);
        for (size_t cut : CutPoints(file.bytes.size(), 16)) {
            zeltest::Bytes wrapped = kvb;
            wrapped.data.insert(wrapped.data.end(), file.bytes.begin(),
                                file.bytes.begin() + static_cast<long>(cut));
            zeltest::MemoryStream stream(wrapped);
            Expect(zeltest::DecodeEverything(stream, cut % 2 == 1),
                   "KVB around " + file.name + " cut at " + std::to_string(cut));
        }
    }
}
