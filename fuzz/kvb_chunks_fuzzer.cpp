// The KVB chunk area: the input is the area (after a few control bytes), put
// between a valid header and a small embedded BMP. Whatever the chunks say,
// the container opens whenever the bare BMP does, and the skin record is what
// an independent walk of the area gives.
#include <cstring>

#include "FuzzDecode.h"
#include "KvbReference.h"
#include "MemoryStream.h"
#include "SmallImages.h"

namespace {

enum class OffsetMode { Exact, Truncated, BeforeHeader, Oversized };

bool Opens(const std::vector<uint8_t> &bytes)
{
    zeltest::MemoryStream file(bytes);
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = file.stream();
    bool opened = zelReadImageInfo(&record) == 1;
    zelDestroyDecoder(&record);
    return opened;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 7)
        return 0;
    uint32_t width = 1 + data[0] % 40;
    uint32_t height = 1 + data[1] % 40;
    OffsetMode mode = static_cast<OffsetMode>(data[2] & 3);
    uint16_t word1 = static_cast<uint16_t>(data[3] | data[4] << 8);
    uint16_t word2 = static_cast<uint16_t>(data[5] | data[6] << 8);
    std::vector<uint8_t> area(data + 7, data + size);
    if (mode == OffsetMode::Oversized)
        area.resize(16384, 0);

    uint32_t imageOffset = 20 + static_cast<uint32_t>(area.size());
    if (mode == OffsetMode::BeforeHeader)
        imageOffset = 1 + data[2] % 19;
    std::vector<uint8_t> file = {'K', 'V', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t v : {uint32_t{word1}, uint32_t{word2}}) {
        file.push_back(static_cast<uint8_t>(v));
        file.push_back(static_cast<uint8_t>(v >> 8));
    }
    for (int shift = 0; shift < 32; shift += 8)
        file.push_back(static_cast<uint8_t>(imageOffset >> shift));
    std::vector<uint8_t> bmp = zeltest::MakeBmp24(width, height);
    if (mode == OffsetMode::Truncated) {
        // The area claims one byte more than the file holds.
        imageOffset += 1;
        for (int i = 0; i < 4; ++i)
            file[16 + i] = static_cast<uint8_t>(imageOffset >> (8 * i));
        file.insert(file.end(), area.begin(), area.end());
    } else {
        file.insert(file.end(), area.begin(), area.end());
        file.insert(file.end(), bmp.begin(), bmp.end());
    }

    zeltest::MemoryStream stream(file);
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = stream.stream();
    uint32_t opened = zelReadImageInfo(&record);
    ZEL_FUZZ_CHECK(opened == 0 || opened == 1);
    // A chunk area above 16,383 bytes refuses the container as a whole.
    if (mode != OffsetMode::Exact || area.size() > 16383)
        ZEL_FUZZ_CHECK(opened == 0);
    else if (Opens(zeltest::Kvb({}, bmp)))
        ZEL_FUZZ_CHECK(opened == 1); // chunks never refuse a container

    if (opened) {
        ZEL_FUZZ_CHECK(record.imageType == zelImageTypeKvb);
        ZEL_FUZZ_CHECK(record.width == width && record.height == height);
        ZEL_FUZZ_CHECK(record.kvbDetails != nullptr);
        zelfuzz::KvbExpectation expected =
            zelfuzz::WalkChunks(area.data(), static_cast<uint32_t>(area.size()));
        expected.headerWord1 = word1;
        expected.headerWord2 = word2;
        zelfuzz::Normalise(expected, static_cast<int32_t>(width), static_cast<int32_t>(height));
        ZEL_FUZZ_CHECK(zelfuzz::Matches(*record.kvbDetails, expected));

        std::vector<uint8_t> pixels(width * height * 4);
        zelImageFrame frame = {};
        frame.pixels = pixels.data();
        frame.stride = static_cast<int32_t>(width * 4);
        frame.bufferSize = static_cast<uint32_t>(pixels.size());
        ZEL_FUZZ_CHECK(zelReadImageFrame(&record, &frame) == 1);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t got;
                std::memcpy(&got, &pixels[(y * width + x) * 4], 4);
                ZEL_FUZZ_CHECK(got == zeltest::BmpPixel(x, y));
            }
    }
    zelDestroyDecoder(&record);
    return 0;
}
