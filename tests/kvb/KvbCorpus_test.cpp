/*
 * Opens each image listed in the manifest twice, once bare and once wrapped in a container built
 * in memory, and compares the two results. The bare result is the reference, so nothing about the
 * images themselves is hard-coded. Opening is compared first, then the reported properties, then
 * one frame with its palette and pixels. Files that fail to open or read still count: they must
 * fail both ways.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Corpus.h"
#include "Decode.h"
#include "KvbFiles.h"

namespace {

// The first tab-separated column of each manifest line after the headings. A line without a tab is
// taken whole, since substr with npos runs to its end; entries without a slash, blank lines
// included, are dropped.
std::vector<std::string> CorpusFiles()
{
    std::vector<std::string> paths;
    std::ifstream manifest(zeltest::CorpusDir() + "/MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line); // column names
    while (std::getline(manifest, line)) {
        const std::string path = line.substr(0, line.find('\t'));
        if (path.find('/') != std::string::npos)
            paths.push_back(path);
    }
    return paths;
}

} // namespace

// Any image opened inside a container reads exactly as it does alone, with
// the host's options passed on; a container always reports one frame.
TEST(KvbCorpus, EmbeddedImagesReadAsTheyDoAlone)
{
    ZEL_REQUIRE_CORPUS();
    const std::vector<std::string> paths = CorpusFiles();
    // A manifest that can't be read gives an empty list, which would otherwise pass without
    // comparing anything.
    ASSERT_FALSE(paths.empty());
    for (const std::string &path : paths) {
        const std::vector<uint8_t> file = zeltest::ReadFile(zeltest::CorpusDir() + "/" + path);
        kvbtest::Container container;
        container.area = kvbtest::Join({kvbtest::Key(0x00FF00), kvbtest::Chunk("MISC", {1, 2, 3})});
        container.image = file;
        const std::vector<uint8_t> wrapped = container.Bytes();
        for (bool bgra : {true, false}) {
            SCOPED_TRACE(path + (bgra ? " 32-bit" : " native"));
            zeltest::OpenImage alone(file, bgra);
            zeltest::OpenImage inside(wrapped, bgra);
            ASSERT_EQ(inside.ok(), alone.ok());
            EXPECT_EQ(inside.record.imageType, zelImageTypeKvb);
            // Checked before the early exit below: the chunks are read before the embedded image,
            // so the key is there even when that image doesn't open.
            ASSERT_NE(inside.record.kvbDetails, nullptr);
            EXPECT_EQ(inside.record.kvbDetails->colorKey, 0x00FF00u);
            EXPECT_EQ(inside.record.jpegDetails, nullptr);
            EXPECT_EQ(inside.record.pngDetails, nullptr);
            if (!alone.ok())
                continue;
            EXPECT_EQ(inside.record.width, alone.record.width);
            EXPECT_EQ(inside.record.height, alone.record.height);
            EXPECT_EQ(inside.record.bitsPerPixel, alone.record.bitsPerPixel);
            EXPECT_EQ(inside.record.paletteSize, alone.record.paletteSize);
            EXPECT_EQ(inside.record.frameCount, 1u);
            EXPECT_EQ(zelHasAlphaChannel(&inside.record), 1u);

            // Both reads use the depth reported for the bare file, so the pixel buffers can be
            // compared byte for byte.
            const uint32_t bytesPerPixel = alone.record.bitsPerPixel / 8;
            const bool aloneRead = alone.ReadFrame(bytesPerPixel);
            ASSERT_EQ(inside.ReadFrame(bytesPerPixel), aloneRead);
            if (!aloneRead)
                continue;
            EXPECT_EQ(inside.pixels, alone.pixels);
            EXPECT_EQ(inside.palette, alone.palette);
            EXPECT_EQ(inside.frame.x, alone.frame.x);
            EXPECT_EQ(inside.frame.y, alone.frame.y);
            EXPECT_EQ(inside.frame.width, alone.frame.width);
            EXPECT_EQ(inside.frame.height, alone.frame.height);
            EXPECT_EQ(inside.frame.delay, alone.frame.delay);
            EXPECT_EQ(inside.frame.alphaKind, alone.frame.alphaKind);
            EXPECT_EQ(inside.frame.transparentColor, alone.frame.transparentColor);
        }
    }
}
