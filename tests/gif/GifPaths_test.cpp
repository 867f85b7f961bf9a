#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "Corpus.h"
#include "GifFixtures.h"
#include "GifPaths.h"

using namespace giftest;

namespace {

const Colors kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

struct Input {
    std::string name;
    std::vector<uint8_t> file;
};

// Every disposal, a local map, holes, an interlaced image and a loop count.
std::vector<uint8_t> MixedAnimation()
{
    GifBuilder gif(12, 12, kFour);
    gif.Loop("NETSCAPE2.0", 3);
    gif.Control(1, -1, 5).Add(Solid(0, 0, 12, 12, 0));
    gif.Control(3, 3).Add(HolesImage());
    gif.Control(2).Add(LocalMapImage());
    gif.Control(4, 2).Add(LacedImage(4));
    gif.Control(0, 1, 7).Add(Solid(3, 3, 4, 4, 2));
    gif.Control(3).Add(Solid(0, 0, 2, 2, 3));
    return gif.Finish();
}

std::vector<uint8_t> OneImage()
{
    Image image = LacedImage(4);
    image.local = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
    return GifBuilder(9, 11, kFour).Control(0, 1).Add(image).Finish();
}

// The GIFs under `folder` by their path below `root`, in name order.
void AddFiles(const std::filesystem::path &root, const std::string &folder, std::vector<Input> &inputs)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root / folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".gif")
            names.push_back(std::filesystem::relative(entry.path(), root).string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        inputs.push_back({name, zeltest::ReadFile((root / name).string())});
}

// The files built here and those of tests/data always (gif-paths/ holds
// damaged files the fuzz target found); the corpus GIFs when present.
std::vector<Input> Inputs()
{
    std::vector<Input> inputs = {{"built/mixed", MixedAnimation()},
                                 {"built/one-image", OneImage()},
                                 {"data/tool-anim.gif", zeltest::ReadFile(zeltest::DataDir() + "/tool-anim.gif")}};
    const std::filesystem::path data = zeltest::DataDir();
    std::vector<Input> found;
    AddFiles(data, "gif-paths", found);
    for (Input &input : found)
        inputs.push_back({"data/" + input.name, std::move(input.file)});
    if (zeltest::HaveCorpus())
        AddFiles(zeltest::CorpusDir(), "gif", inputs);
    return inputs;
}

constexpr uint32_t kReads = 12;
// Each depth alone, and a host that changes depth between frames.
const std::vector<std::vector<uint32_t>> kDepths = {{8}, {24}, {32}, {32, 32, 24, 24, 32, 8}};

std::string DepthName(const std::vector<uint32_t> &depths)
{
    return depths.size() == 1 ? std::to_string(depths[0]) : "mixed";
}

// The file itself, and its cut and flipped copies.
std::map<std::string, std::vector<std::vector<uint8_t>>> Families(const std::vector<uint8_t> &file)
{
    return {{"whole", {file}}, {"cuts", Cuts(file, 256)}, {"flips", Flips(file, 128)}};
}

// One line per input, family, depth and path: the digest of every run of the
// family folded together.
std::map<std::string, uint64_t> Digests()
{
    std::map<std::string, uint64_t> digests;
    for (const Input &input : Inputs()) {
        for (const auto &[family, files] : Families(input.file)) {
            for (const std::vector<uint32_t> &bits : kDepths) {
                for (bool count : {false, true}) {
                    Fold fold;
                    for (const std::vector<uint8_t> &file : files) {
                        uint64_t digest = ReadPath(file, bits, count, kReads).Digest();
                        fold.Add(&digest, sizeof digest);
                    }
                    digests[input.name + "\t" + family + "\t" + DepthName(bits) + "\t" +
                            (count ? "count-then-frames" : "frames")] = fold.hash;
                }
            }
        }
    }
    return digests;
}

} // namespace

// The frames a host reads do not depend on whether it asked for the count
// first, for whole, cut and flipped files.
TEST(GifPaths, CountingFirstChangesNoFrame)
{
    for (const Input &input : Inputs()) {
        for (const auto &[family, files] : Families(input.file)) {
            for (size_t i = 0; i < files.size(); ++i) {
                for (const std::vector<uint32_t> &bits : kDepths) {
                    const PathRun alone = ReadPath(files[i], bits, false, kReads);
                    const PathRun counted = ReadPath(files[i], bits, true, kReads);
                    EXPECT_EQ(FirstDifferentFrame(alone, counted), -1)
                        << input.name << " " << family << " #" << i << " at " << DepthName(bits) << " bits";
                }
            }
        }
    }
}

// Every run against the digests of the decoder as it was before the count
// kept its lines (tests/data/gif-paths.tsv). ZEL_GIF_PATHS_OUT=FILE writes
// the table of the code under test instead.
TEST(GifPaths, RunsMatchTheRecordedReference)
{
    const std::map<std::string, uint64_t> digests = Digests();
    if (const char *out = std::getenv("ZEL_GIF_PATHS_OUT")) {
        std::ofstream table(out);
        for (const auto &[key, digest] : digests) {
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
            table << key << "\t" << hex << "\n";
        }
        GTEST_SKIP() << "wrote " << out;
    }
    std::ifstream table(zeltest::DataDir() + "/gif-paths.tsv");
    ASSERT_TRUE(table.good());
    size_t compared = 0;
    std::string line;
    while (std::getline(table, line)) {
        const size_t tab = line.rfind('\t');
        ASSERT_NE(tab, std::string::npos);
        const std::string key = line.substr(0, tab);
        const auto found = digests.find(key);
        // Corpus lines are only checked where the corpus is.
        if (found == digests.end()) {
            EXPECT_NE(key.rfind("gif/", 0), std::string::npos) << key;
            continue;
        }
        EXPECT_EQ(std::strtoull(line.c_str() + tab + 1, nullptr, 16), found->second) << key;
        ++compared;
    }
    EXPECT_EQ(compared, digests.size());
}
