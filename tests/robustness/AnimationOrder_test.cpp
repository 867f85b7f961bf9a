// Every animation among the fixtures, the test data and the shared corpus,
// read in random orders (backward jumps, repeats, indices past the end, with
// format queries and frame counting in between) at every depth it offers:
// each frame arrives with exactly the bytes of a sequential pass from frame 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "../gif/GifFixtures.h"
#include "../png/ApngBuilder.h"
#include "Corpus.h"
#include "Decode.h"
#include "SmallImages.h"

namespace {

using zeltest::NamedImage;
using zeltest::OpenImage;

// Restore-to-first-frame draws from a snapshot of the buffer the host handed
// over before it asked for frame 1, whatever that buffer held: the frames
// after such a disposal depend on the order of requests by design. These
// files are read in random orders too, but only their results are checked.
const std::string kOrderDependent[] = {"gif-restore-first.gif"};

bool IsOrderDependent(const std::string &name)
{
    const std::string *end = std::end(kOrderDependent);
    return std::find(std::begin(kOrderDependent), end, name) != end;
}

// Holds copies of the pixels and palette, because the player draws its next frame into the same
// buffer. The pointers inside info still refer to the player's own arrays, so only its scalar
// fields are worth comparing.
struct Delivery {
    int result = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> palette;
    zelImageFrame info{};
};

// A host that keeps one pixel buffer for the decoder's life and hands over a
// fresh palette array with every request, keeping the previous one intact
// until the next request has returned.
class Player {
public:
    // The buffer is sized from the opened record and filled with a fixed byte, so every player
    // starts from the same contents, whichever frame is read first.
    Player(const std::vector<uint8_t> &file, uint32_t bits) : image(file)
    {
        stride_ = giftest::StrideFor(image.record.width, bits);
        pixels_.assign(static_cast<size_t>(stride_) * image.record.height, 0x5A);
    }

    Delivery Read(uint32_t index)
    {
        zelSetActiveFrame(&image.record, index);
        // Flipping turn_ before use alternates the two arrays: the first request gets array 1, the
        // second array 0, the third array 1 again. Only the array from two requests ago is
        // refilled, so the last one handed over stays intact during the call. Entries the decoder
        // doesn't write keep the fill value and so compare equal between players.
        palettes_[turn_ ^= 1].assign(256, 0xDEADBEEF);
        zelImageFrame frame{};
        frame.pixels = pixels_.data();
        frame.stride = stride_;
        frame.bufferSize = static_cast<uint32_t>(pixels_.size());
        frame.palette = palettes_[turn_].data();
        frame.paletteCapacity = 256;
        Delivery d;
        d.result = zelReadImageFrame(&image.record, &frame);
        d.pixels = pixels_;
        d.palette = palettes_[turn_];
        // Taken after the call, so that it carries the position, size, delay and alpha fields as
        // the read left them.
        d.info = frame;
        return d;
    }

    // Asks with neither a pixel buffer nor a palette. It moves the active frame, which does not
    // disturb the order under test because Read selects its own frame first.
    void Query(uint32_t index)
    {
        zelSetActiveFrame(&image.record, index);
        zelImageFrame query{};
        query.stride = 8;
        EXPECT_EQ(zelReadImageFrame(&image.record, &query), 1);
    }

    OpenImage image;

private:
    int32_t stride_ = 0;
    std::vector<uint8_t> pixels_;
    std::vector<uint32_t> palettes_[2];
    int turn_ = 0;
};

struct Animation {
    std::string name;
    std::vector<uint8_t> file;
};

// Counts on a separate OpenImage, so no player's decoder has been touched by the counting. A file
// that fails to open or count gives 0, which the caller reports as a failure.
uint32_t FrameCount(const std::vector<uint8_t> &file)
{
    OpenImage image(file);
    if (!image.ok() || zelReadAnimatedImageInfo(&image.record) != 1)
        return 0;
    return image.record.frameCount;
}

bool IsAnimationType(const std::vector<uint8_t> &file)
{
    zeltest::MemoryStream stream(file);
    int type = zelGetImageType(stream.stream());
    return type == zelImageTypeGif || type == zelImageTypeApng;
}

// Totals over all animations of one test. A read is counted before its checks, an order only once
// its whole trial has passed.
struct Coverage {
    size_t files = 0;
    size_t orders = 0;
    size_t reads = 0;
};

void CheckEveryOrder(const Animation &animation, Coverage &coverage)
{
    const bool compare = !IsOrderDependent(animation.name);
    zeltest::MemoryStream probe(animation.file);
    bool gif = zelGetImageType(probe.stream()) == zelImageTypeGif;
    const uint32_t count = FrameCount(animation.file);
    // Also guards the arithmetic below, which takes remainders by count.
    ASSERT_GT(count, 0u) << animation.name;
    ++coverage.files;
    for (uint32_t bits : gif ? std::vector<uint32_t>{8, 24, 32} : std::vector<uint32_t>{32}) {
        std::string where = animation.name + " at " + std::to_string(bits) + " bits";
        Player sequential(animation.file, bits);
        ASSERT_TRUE(sequential.image.ok()) << where;
        std::vector<Delivery> expected;
        // The reference pass: expected[i] is frame i as read in order by a player that does
        // nothing else.
        for (uint32_t i = 0; i < count; ++i) {
            expected.push_back(sequential.Read(i));
            ASSERT_EQ(expected.back().result, 1) << where << " frame " << i;
        }
        // Playing through to the end must leave the same count as reading the animation info on
        // its own did.
        EXPECT_EQ(sequential.image.record.frameCount, count) << where;

        // Seeding from name and depth gives each combination its own sequence, repeatable with the
        // same standard library. The generator runs on through all 20 trials, so a late trial
        // can't be replayed without drawing the earlier ones.
        std::mt19937 random(static_cast<uint32_t>(std::hash<std::string>()(where)));
        for (int trial = 0; trial < 20; ++trial) {
            Player player(animation.file, bits);
            uint32_t last = 0;
            bool delivered = false;
            // Grows with the animation: 4 frames give 18 reads, a single frame gives 9.
            for (uint32_t n = 0; n < 3 * count + 6; ++n) {
                uint32_t index = 0;
                // Values 3 to 5 fall to the default, so half of the reads pick any valid frame.
                switch (random() % 6) {
                case 0:
                    index = last; // the same frame again
                    break;
                case 1:
                    // Picks an earlier frame than the last one. With 4 frames and last = 6, the
                    // frame was 2, so the index is 0 or 1. Frame 0 has nothing before it, and the
                    // test for it avoids a remainder by zero.
                    index = last % count == 0 ? 0 : static_cast<uint32_t>(random() % (last % count));
                    break;
                case 2:
                    // With 4 frames this gives 4 to 12, up to three times round.
                    index = count + static_cast<uint32_t>(random() % (2 * count + 1)); // past the end
                    break;
                default:
                    index = static_cast<uint32_t>(random() % count);
                    break;
                }
                // The range includes count itself, one past the last frame. For an APNG the short
                // circuit draws no random number here.
                if (gif && random() % 10 == 0)
                    player.Query(static_cast<uint32_t>(random() % (count + 1)));
                if (gif && random() % 15 == 0)
                    EXPECT_EQ(zelReadAnimatedImageInfo(&player.image.record), 1) << where;
                // Compares frames, not raw indices: with 4 frames, 6 after 2 is a repeat. Without
                // delivered, a first read of frame 0 would pass for a repeat, since last starts at
                // 0. For a repeat only the result and the pixels are checked.
                bool again = delivered && index % count == last % count;
                Delivery d = player.Read(index);
                // An index past the end must deliver the frame it wraps to.
                const Delivery &e = expected[index % count];
                std::string what = where + " trial " + std::to_string(trial) + " read " + std::to_string(n) +
                                   " index " + std::to_string(index);
                ++coverage.reads;
                ASSERT_EQ(d.result, 1) << what;
                if (compare)
                    EXPECT_EQ(d.pixels, e.pixels) << what;
                if (compare && !again) {
                    EXPECT_EQ(d.palette, e.palette) << what;
                    EXPECT_EQ(d.info.x, e.info.x) << what;
                    EXPECT_EQ(d.info.y, e.info.y) << what;
                    EXPECT_EQ(d.info.width, e.info.width) << what;
                    EXPECT_EQ(d.info.height, e.info.height) << what;
                    EXPECT_EQ(d.info.delay, e.info.delay) << what;
                    EXPECT_EQ(d.info.alphaKind, e.info.alphaKind) << what;
                    EXPECT_EQ(d.info.transparentColor, e.info.transparentColor) << what;
                }
                // The EXPECT checks don't leave the function, so this stops at the first bad read,
                // before later reads add failures of their own.
                if (::testing::Test::HasFailure())
                    return;
                last = index;
                delivered = true;
            }
            ++coverage.orders;
        }
    }
}

// Animations built here for what the small fixtures leave out.
std::vector<Animation> BuiltAnimations()
{
    using giftest::Colors;
    using giftest::GifBuilder;
    using giftest::Solid;
    using giftest::HolesImage;
    using giftest::LacedImage;
    using giftest::LocalMapImage;
    const Colors six = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080, 0x404040};
    std::vector<Animation> out;

    // Frame 0 asks for restore-to-previous with no frame before it. Frame 1 covers only the middle
    // 2x2, so the border shows what was restored.
    GifBuilder previousFirst(4, 4, six);
    previousFirst.Control(3).Add(Solid(0, 0, 4, 4, 0));
    previousFirst.Control(1).Add(Solid(1, 1, 2, 2, 1));
    out.push_back({"gif-restore-previous-first.gif", previousFirst.Finish()});

    GifBuilder keys(5, 4, six);
    keys.Control(1, 3).Add(Solid(0, 0, 2, 2, 1));
    keys.Control(1, 5).Add(Solid(2, 2, 1, 1, 2));
    keys.Control(2, 5).Add(Solid(3, 1, 2, 3, 5));
    keys.Control(1, 4).Add(Solid(0, 3, 2, 1, 0));
    out.push_back({"gif-changing-keys.gif", keys.Finish()});

    // Mixes disposals 0 to 3 with and without a key, starting from a full canvas and going on to
    // partial images.
    GifBuilder mixed(12, 10, six);
    mixed.Loop("NETSCAPE2.0", 3);
    mixed.Control(0, 3).Add(Solid(0, 0, 12, 10, 1));
    mixed.Control(1, 0).Add(LocalMapImage());
    mixed.Control(2, 3).Add(Solid(4, 2, 4, 4, 0));
    mixed.Control(3, 3).Add(HolesImage());
    mixed.Control(1, 5).Add(LacedImage(6));
    mixed.Control(3, -1).Add(Solid(9, 7, 3, 3, 1));
    mixed.Control(2, -1).Add(Solid(0, 8, 2, 2, 4));
    out.push_back({"gif-mixed-disposals.gif", mixed.Finish()});

    GifBuilder first(4, 4, six);
    first.Control(1).Add(Solid(0, 0, 4, 4, 0));
    first.Control(1).Add(Solid(0, 0, 4, 2, 1));
    first.Control(4).Add(Solid(0, 0, 2, 4, 2));
    first.Control(1).Add(Solid(3, 3, 1, 1, 3));
    // The name must match the entry in kOrderDependent, or the pixels would be compared.
    out.push_back({"gif-restore-first.gif", first.Finish()});

    // Default image outside the animation, frames of every dispose and blend.
    zeltest::ApngBuilder outside(6, 5);
    // The image data comes before the first Frame call, so it is not part of the animation; the
    // count of 4 covers just the Frame calls below.
    outside.Actl(4).Idat(zeltest::Solid(6, 5, 0xFF123456));
    outside.Frame({6, 5, 0, 0, 1, 10, 2, 0}, zeltest::Solid(6, 5, 0xFFFF0000));
    outside.Frame({3, 2, 1, 1, 2, 10, 1, 1}, zeltest::Solid(3, 2, 0x8000FF00));
    outside.Frame({4, 4, 2, 1, 3, 10, 2, 1}, zeltest::Solid(4, 4, 0xC00000FF));
    outside.Frame({2, 2, 0, 3, 4, 10, 0, 0}, zeltest::Solid(2, 2, 0xFFFFFFFF));
    out.push_back({"apng-outside-default.png", outside.Iend()});
    return out;
}

// An ASSERT in CheckEveryOrder returns from that function only, so the loop has to look for
// failures itself.
void CheckAll(const std::vector<Animation> &animations, Coverage &coverage)
{
    for (const Animation &a : animations) {
        CheckEveryOrder(a, coverage);
        if (::testing::Test::HasFailure())
            return;
    }
}

} // namespace

TEST(AnimationOrder, FixturesReadTheSameInAnyOrder)
{
    std::vector<Animation> animations = BuiltAnimations();
    for (const NamedImage &image : zeltest::AllSmallImages())
        if (IsAnimationType(image.bytes))
            animations.push_back({image.name, image.bytes});
    for (const char *name : {"tool-anim.gif", "tool-anim.png"})
        animations.push_back({name, zeltest::ReadFile(zeltest::DataDir() + "/" + name)});
    Coverage coverage;
    CheckAll(animations, coverage);
    RecordProperty("files", static_cast<int>(coverage.files));
    RecordProperty("orders", static_cast<int>(coverage.orders));
    RecordProperty("reads", static_cast<int>(coverage.reads));
}

TEST(AnimationOrder, CorpusReadsTheSameInAnyOrder)
{
    // Comes before the directory walk, whose iterator throws when the directory can't be opened.
    ZEL_REQUIRE_CORPUS();
    std::vector<Animation> animations;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(zeltest::CorpusDir())) {
        if (!entry.is_regular_file())
            continue;
        std::vector<uint8_t> bytes = zeltest::ReadFile(entry.path().string());
        // Chosen by content, not extension. The relative path keeps names, and the seeds made from
        // them, independent of where the corpus lies.
        if (IsAnimationType(bytes))
            animations.push_back({entry.path().lexically_relative(zeltest::CorpusDir()).string(), bytes});
    }
    // Directory order is unspecified; sorting makes the first failing file the same on each run.
    std::sort(animations.begin(), animations.end(),
              [](const Animation &a, const Animation &b) { return a.name < b.name; });
    Coverage coverage;
    CheckAll(animations, coverage);
    // A corpus without a single animation fails instead of passing with nothing checked.
    EXPECT_GT(coverage.files, 0u);
    RecordProperty("files", static_cast<int>(coverage.files));
    RecordProperty("orders", static_cast<int>(coverage.orders));
    RecordProperty("reads", static_cast<int>(coverage.reads));
}
