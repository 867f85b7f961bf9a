// A careless host. The input picks a built-in file, edits a few of its bytes
// and then runs a script of calls on one decoder record (ApiScript.h): options
// and record fields changed between any two calls, frame indices of every
// kind, frame buffers of every stride and size, streams whose callbacks answer
// short, long or with error values, quantizing, and encoder records with
// random fields over streams that do the same. After every call: the answer
// is 0 or 1 and the record's state follows it, nothing was printed, and the
// host's buffers were touched only where the request allowed (HostBuffers);
// after every input, no thread was left behind. libFuzzer's -timeout bounds
// the time of the calls.
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ApiFixtures.h"
#include "ApiScript.h"
#include "FuzzDecode.h"
#include "HostBuffers.h"
#include "MemoryStream.h"
#include "Silence.h"

namespace {

using zelfuzz::ApiValue;
using zelfuzz::HostBuffers;
using zelfuzz::Op;
using zelfuzz::ScriptReader;

constexpr size_t kMaxCalls = 32;
// Larger requests are skipped so that the fuzzer does not spend its time
// clearing memory; headers that ask for more are still opened.
constexpr uint64_t kMaxFrameBytes = 1u << 20;
constexpr uint64_t kMaxEncodeBytes = 1u << 18;
constexpr uint64_t kMaxQuantizePixels = 1u << 14;
// Extra KVB chunks that leave a chunk area readers accept, with every other chunk.
constexpr int32_t kMaxReadableExtra = 16383 - 256;

template <typename Call>
auto Quiet(Call call) -> decltype(call())
{
    return zelfuzz::Silence::Instance()(call);
}

size_t ThreadCount()
{
    size_t threads = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks))
            threads += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return threads;
}

// What the decoder reported at the header, before the host could scribble
// on the record.
struct Facts {
    bool known = false;
    zelImageType type = zelImageTypeUnknown;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Session {
    explicit Session(std::vector<uint8_t> file) : stream(std::move(file))
    {
        zelCreateDecoder(&record);
        record.stream = stream.stream();
        library = record;
    }

    zeltest::MemoryStream stream; // holds the file
    bool faulty = false;          // some fault is set on the stream
    zelDecoder record;
    zelDecoder library; // the record as the library last left it
    Facts facts;
    HostBuffers buffers;
};

std::vector<uint8_t> PickFile(ScriptReader &in)
{
    const std::vector<zeltest::NamedImage> &fixtures = zelfuzz::ApiFixtures();
    size_t pick = in.Byte() % (fixtures.size() + 1);
    std::vector<uint8_t> file = pick < fixtures.size() ? fixtures[pick].bytes : in.Bytes(in.U16());
    for (uint32_t edits = in.Byte() % 9; edits > 0; --edits) {
        auto kind = static_cast<zelfuzz::Edit>(in.Byte() % static_cast<uint8_t>(zelfuzz::Edit::Count));
        size_t at = in.U16() % (file.size() + 1);
        uint8_t value = in.Byte();
        switch (kind) {
        case zelfuzz::Edit::Overwrite:
            if (at < file.size())
                file[at] = value;
            break;
        case zelfuzz::Edit::Insert: file.insert(file.begin() + static_cast<ptrdiff_t>(at), value); break;
        case zelfuzz::Edit::Truncate: file.resize(at); break;
        case zelfuzz::Edit::Count: break;
        }
    }
    return file;
}

// The state rules of a call that the decoder may fail: refused without a
// change unless Ready, else Ready or Failed by the answer.
void CheckCall(zelDecoderState before, const zelDecoder &record, uint32_t answer)
{
    if (before != zelDecoderStateReady) {
        ZEL_FUZZ_CHECK(answer == 0 && record.state == before);
        return;
    }
    zelfuzz::CheckAnswer(record, answer);
}

float Dithering(uint8_t value, uint8_t small)
{
    static const float kOdd[8] = {0.0f, 0.5f, 1.0f, -1.0f, 2.0f, NAN, INFINITY, -INFINITY};
    return value & 0x80 ? kOdd[value & 7] : static_cast<float>(small) / 255.0f;
}

void SetOption(zelDecoder &record, ScriptReader &in)
{
    uint8_t field = in.Byte();
    uint8_t value = in.Byte();
    uint8_t small = in.Byte();
    uint32_t number = ApiValue(value, small);
    switch (field % 9) {
    case 0: record.outputBgra32 = small; break;
    case 1: record.scaleEnabled = small; break;
    case 2: record.scaleNum = number; break;
    case 3: record.scaleDenom = number; break;
    case 4: record.maxColors = static_cast<int32_t>(number); break;
    case 5: record.quantizeSpeed = static_cast<int32_t>(number); break;
    case 6: record.minQuality = static_cast<int32_t>(number); break;
    case 7: record.maxQuality = static_cast<int32_t>(number); break;
    default: record.ditheringLevel = Dithering(value, small); break;
    }
}

// The host writes over the description the decoder gave; 0xFF puts back what
// the library left there.
void EditRecord(Session &s, ScriptReader &in)
{
    uint8_t field = in.Byte();
    uint8_t value = in.Byte();
    uint8_t small = in.Byte();
    uint32_t zelDecoder::*const kFields[] = {&zelDecoder::width,       &zelDecoder::height,
                                             &zelDecoder::bitsPerPixel, &zelDecoder::paletteSize,
                                             &zelDecoder::frameCount,  &zelDecoder::loopCount};
    uint32_t zelDecoder::*member = kFields[field % 6];
    s.record.*member = value == 0xFF ? s.library.*member : ApiValue(value, small);
}

void ReadImageInfo(Session &s)
{
    zelDecoderState before = s.record.state;
    uint32_t answer = Quiet([&] { return zelReadImageInfo(&s.record); });
    if (before != zelDecoderStateInitial) {
        ZEL_FUZZ_CHECK(answer == 0 && s.record.state == before);
        return;
    }
    zelfuzz::CheckAnswer(s.record, answer);
    if (answer == 1) {
        zelfuzz::CheckDetails(s.record);
        s.facts = {true, s.record.imageType, s.record.width, s.record.height};
    }
}

void GetImageType(Session &s)
{
    uint64_t position = s.stream.position;
    zelImageType type = Quiet([&] { return zelGetImageType(s.stream.stream()); });
    ZEL_FUZZ_CHECK(type <= zelImageTypeIco);
    ZEL_FUZZ_CHECK(s.faulty || s.stream.position == position);
}

void HasAlphaChannel(Session &s)
{
    zelDecoderState before = s.record.state;
    uint32_t answer = Quiet([&] { return zelHasAlphaChannel(&s.record); });
    ZEL_FUZZ_CHECK(answer == 0 || answer == 1);
    ZEL_FUZZ_CHECK(s.record.state == before);
    ZEL_FUZZ_CHECK(before == zelDecoderStateReady || answer == 0);
}

uint64_t GifStride(uint64_t width, uint32_t depth)
{
    return (width * depth + 31) / 32 * 4;
}

int64_t HostStride(int64_t natural, uint8_t layout)
{
    switch (layout % 10) {
    case 0: return natural;
    case 1: return natural + 16;
    case 2: return natural + 1;
    case 3: return natural - 1;
    case 4: return natural / 2;
    case 5: return 0;
    case 6: return -natural;
    case 7: return 8; // a GIF format query
    case 8: return INT32_MAX;
    default: return INT32_MIN;
    }
}

// The bytes a frame buffer of `declared` bytes holds. A GIF takes a size of 0
// as no room; the other decoders take it as "not said", and then the buffer
// has the rows of the stride for the image the header described.
uint64_t BufferBytes(const Facts &facts, uint64_t declared, int64_t stride)
{
    if (declared != 0 || facts.type == zelImageTypeGif || !facts.known)
        return declared;
    uint64_t rows = static_cast<uint64_t>(std::llabs(stride)) * facts.height;
    // An animated frame arrives as one block, whatever the stride.
    uint64_t block = uint64_t{facts.width} * facts.height * 4;
    bool blocks = facts.type == zelImageTypeApng || facts.type == zelImageTypeKvb;
    return blocks && block > rows ? block : rows;
}

// A frame request as a host computes it from the record as it stands now,
// right or wrong.
void ReadImageFrame(Session &s, ScriptReader &in)
{
    uint8_t slot = in.Byte();
    uint8_t layout = in.Byte();
    uint8_t size = in.Byte();
    uint8_t palette = in.Byte();
    const zelDecoder &r = s.record;
    bool gif = r.imageType == zelImageTypeGif;

    static const uint32_t kDepths[4] = {0, 8, 24, 32};
    uint32_t depth = kDepths[layout & 3] != 0 ? kDepths[layout & 3] : r.bitsPerPixel;
    uint64_t rowBytes = gif ? GifStride(r.width, depth) : (uint64_t{r.width} * depth + 7) / 8;
    int64_t stride = HostStride(static_cast<int64_t>(rowBytes), layout >> 2);
    stride = std::min<int64_t>(std::max<int64_t>(stride, INT32_MIN), INT32_MAX);
    uint64_t step = static_cast<uint64_t>(std::llabs(stride));
    uint64_t rows = step * r.height;
    uint64_t declared = 0;
    switch (size & 7) {
    case 0: declared = rows; break;
    case 1: declared = 0; break;
    case 2: declared = rows - (rows != 0); break;
    case 3: declared = rows - (r.height != 0 ? step : 0); break;
    case 4: declared = rows + 1; break;
    case 5: declared = r.height != 0 ? rows - step + rowBytes : 0; break; // no padding after the last row
    case 6: declared = rows / 2; break;
    default: declared = slot >> 2; break;
    }
    uint64_t bytes = BufferBytes(s.facts, declared, stride);
    if (declared > UINT32_MAX || bytes > kMaxFrameBytes)
        return;

    static const uint32_t kCapacities[8] = {256, 0, 16, 300, 1, 255, 2, 1024};
    uint32_t capacity = kCapacities[palette & 7];
    zelImageFrame frame;
    std::memset(&frame, 0x5A, sizeof frame); // the front end must preset what it reports
    frame.pixels = size & 8 ? nullptr : s.buffers.Take(slot & 3, bytes);
    frame.stride = static_cast<int32_t>(stride);
    frame.bufferSize = static_cast<uint32_t>(declared);
    uint8_t *entries = palette & 8 ? nullptr : s.buffers.Take(4 + ((palette >> 4) & 1), capacity * 4);
    frame.palette = reinterpret_cast<uint32_t *>(entries);
    frame.paletteCapacity = capacity;

    std::vector<HostBuffers::Region> regions;
    if (frame.pixels != nullptr)
        regions.push_back({frame.pixels, bytes});
    if (entries != nullptr)
        regions.push_back({entries, capacity * 4});
    const zelImageFrame asked = frame;
    zelDecoderState before = r.state;
    s.buffers.Lend(regions);
    uint32_t answer = Quiet([&] { return zelReadImageFrame(&s.record, &frame); });
    s.buffers.Return();

    if (before == zelDecoderStateReady && frame.pixels == nullptr && !gif) {
        // Refused by the front end before any decoder sees it.
        ZEL_FUZZ_CHECK(answer == 0 && r.state == zelDecoderStateReady);
        return;
    }
    CheckCall(before, r, answer);
    ZEL_FUZZ_CHECK(frame.pixels == asked.pixels && frame.bufferSize == asked.bufferSize);
    if (r.imageType != zelImageTypeGif && r.imageType != zelImageTypeKvb)
        ZEL_FUZZ_CHECK(frame.stride == asked.stride && frame.palette == asked.palette &&
                       frame.paletteCapacity == asked.paletteCapacity);
    if (answer == 0)
        return;
    zelDecoder described = r;
    described.width = s.facts.width;
    described.height = s.facts.height;
    zelfuzz::CheckFrameRect(described, frame);
    if (r.imageType == zelImageTypeBmp || r.imageType == zelImageTypeJpeg)
        ZEL_FUZZ_CHECK(frame.x == 0 && frame.y == 0 && frame.delay == 0 && frame.alphaKind == 0 &&
                       frame.transparentColor == 0);
}

// An answer above any count the library asks for: error values passed on as
// counts, and 2^32 plus a small count, whose low 32 bits look right.
uint64_t OverReport(uint8_t value)
{
    static const uint64_t kAnswers[3] = {UINT64_MAX, 0xFFFFFFFF, uint64_t{1} << 31};
    return value % 4 < 3 ? kAnswers[value % 4] : (uint64_t{1} << 32) + (value >> 2);
}

void SetWriteFault(zeltest::StreamFaults &f, uint8_t fault, uint8_t when)
{
    uint8_t value = fault >> 3;
    switch (fault & 7) {
    case 1:
        f.overWriteFrom = when;
        f.overWriteAnswer = OverReport(value);
        break;
    case 2:
        f.shortWriteAt = when;
        f.shortWriteBytes = value;
        break;
    case 3: f.writeZeroFrom = when; break;
    case 4: f.seekFailAt = when; break;
    case 5: f.tellFailAt = when; break;
    default: break;
    }
}

// Whatever a writer that answered 1 left on a stream that stored every byte
// it was given opens as an image of the size written.
void CheckReadsBack(const zeltest::MemoryStream &out, uint32_t width, uint32_t height)
{
    if (out.shortWrites != 0)
        return;
    zeltest::MemoryStream file(out.bytes);
    zelDecoder record;
    zelCreateDecoder(&record);
    record.stream = file.stream();
    ZEL_FUZZ_CHECK(Quiet([&] { return zelReadImageInfo(&record); }) == 1);
    ZEL_FUZZ_CHECK(record.width == width && record.height == height);
    Quiet([&] { zelDestroyDecoder(&record); return 0; });
}

void Quantize(Session &s, ScriptReader &in)
{
    uint8_t mode = in.Byte();
    uint8_t fault = in.Byte();
    uint8_t when = in.Byte();
    const Facts &facts = s.facts;
    uint64_t described = uint64_t{s.record.width} * s.record.height;
    if (!facts.known || uint64_t{facts.width} * facts.height > kMaxQuantizePixels ||
        described > 16 * kMaxQuantizePixels)
        return;

    zeltest::MemoryStream out;
    SetWriteFault(out.faults, fault, when);
    zelEncoder encoder;
    zelCreateEncoder(&encoder);
    encoder.stream = out.stream();
    const zelEncoder asked = encoder;

    uint32_t answer;
    if (mode & 1) {
        // A fresh record on the same file, with the session's options.
        zeltest::MemoryStream source(s.stream.bytes);
        zelDecoder fresh;
        zelCreateDecoder(&fresh);
        std::memcpy(&fresh, &s.record, offsetof(zelDecoder, kvbDetails));
        fresh.stream = source.stream();
        answer = Quiet([&] { return zelQuantizeImage(&fresh, &encoder); });
        ZEL_FUZZ_CHECK(answer == 0 || fresh.state == zelDecoderStateReady);
        Quiet([&] { zelDestroyDecoder(&fresh); return 0; });
        zelfuzz::CheckDestroyed(fresh);
    } else {
        zelDecoderState before = s.record.state;
        answer = Quiet([&] { return zelQuantizeImage(&s.record, &encoder); });
        ZEL_FUZZ_CHECK(before != zelDecoderStateFailed || (answer == 0 && s.record.state == before));
        ZEL_FUZZ_CHECK(s.record.state != zelDecoderStateInitial);
        ZEL_FUZZ_CHECK(answer == 0 || s.record.state == zelDecoderStateReady);
    }
    ZEL_FUZZ_CHECK(answer == 0 || answer == 1);
    ZEL_FUZZ_CHECK(std::memcmp(&encoder, &asked, sizeof encoder) == 0);
    if (answer == 1)
        CheckReadsBack(out, facts.width, facts.height);
}

void Recreate(Session &s, ScriptReader &in)
{
    uint8_t rewind = in.Byte();
    Quiet([&] { zelDestroyDecoder(&s.record); return 0; });
    zelfuzz::CheckDestroyed(s.record);
    s.buffers.CloseAll();
    ZEL_FUZZ_CHECK(zelCreateDecoder(&s.record) == 1);
    s.record.stream = s.stream.stream();
    s.facts = {};
    if (rewind & 1)
        s.stream.position = 0;
    if (rewind & 2) {
        s.stream.faults = {};
        s.faulty = false;
    }
}

void StreamFault(Session &s, ScriptReader &in)
{
    uint8_t kind = in.Byte();
    uint8_t when = in.Byte();
    uint8_t value = in.Byte();
    zeltest::MemoryStream &m = s.stream;
    zeltest::StreamFaults &f = m.faults;
    static const uint64_t kChunks[4] = {1, 7, 1024, 0};
    s.faulty = true;
    switch (kind % 8) {
    case 0:
        f = {};
        s.faulty = false;
        break;
    case 1:
        f.overReadFrom = value & 1 ? -1 : m.readCalls + when;
        f.overReadAtEnd = value & 1;
        f.overReadAnswer = OverReport(value >> 1);
        break;
    case 2:
        f.shortReadAt = m.readCalls + when;
        f.shortReadBytes = value;
        break;
    case 3: f.readErrorFrom = m.readCalls + when; break;
    case 4: f.readChunk = kChunks[value % 4]; break;
    case 5: f.seekFailAt = m.seekCalls + when; break;
    case 6: f.tellFailAt = m.tellCalls + when; break;
    default: f.tellWrongAt = m.tellCalls + when; break;
    }
}

// The skin record of an encoder, with arrays of exactly the sizes it states.
struct Skin {
    zelKvbDetails details = {};
    std::unique_ptr<zelKvbRect[]> rects;
    std::unique_ptr<uint8_t[]> extra;
};

void MakeSkin(Skin &skin, uint8_t flags, uint8_t seed)
{
    zelKvbDetails &d = skin.details;
    d.headerWord1 = seed;
    d.headerWord2 = flags;
    if (flags & 2) {
        static const int32_t kInsets[4] = {1, 2, -3, 70000};
        d.insetLeft = kInsets[seed & 3];
        d.insetTop = kInsets[(seed >> 2) & 3];
        d.insetRight = kInsets[(seed >> 4) & 3];
        d.insetBottom = kInsets[seed >> 6];
    }
    d.colorKey = flags & 4 ? 0xFF00FF00u ^ seed : 0;
    d.uvCount = (flags >> 3) & 3;
    if (d.uvCount != 0 && !(flags & 0x20)) {
        skin.rects.reset(new zelKvbRect[d.uvCount]);
        for (uint32_t i = 0; i < d.uvCount; ++i)
            skin.rects[i] = {static_cast<int32_t>(i), -1, seed, 70000};
        d.uvRects = skin.rects.get();
    }
    d.animationValue = flags & 0x40 ? seed : 0;
    d.clrz = flags & 0x80 ? static_cast<uint8_t>(seed | 1) : 0;
    static const int32_t kExtraSizes[6] = {0, 8, 13, -1, 16384, 20000};
    d.extraChunksSize = kExtraSizes[seed % 6];
    if (d.extraChunksSize > 0 && !(seed & 0x40)) {
        skin.extra.reset(new uint8_t[static_cast<size_t>(d.extraChunksSize)]);
        for (int32_t i = 0; i < d.extraChunksSize; ++i)
            skin.extra[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + seed);
        d.extraChunks = skin.extra.get();
    }
}

int32_t CompressionLevel(uint8_t level)
{
    static const int32_t kOdd[4] = {INT32_MIN, INT32_MAX, -2, 10};
    return level & 0x80 ? kOdd[level & 3] : level % 12 - 1;
}

// An encoder record with random fields over a stream that may answer oddly.
// Pixels, palette and skin arrays are exactly as large as the record says.
void WriteImage(ScriptReader &in)
{
    static const zelEncodeFormat kFormats[5] = {zelEncodeRaw, zelEncodeJpeg, zelEncodePng, zelEncodeBmp, 7};
    static const uint32_t kDepths[8] = {32, 24, 8, 0, 1, 16, 31, 48};
    static const uint32_t kPaletteSizes[8] = {0, 1, 2, 16, 255, 256, 257, 300};
    zelEncoder record;
    zelCreateEncoder(&record);
    record.format = kFormats[in.Byte() % 5];
    uint8_t value = in.Byte();
    record.width = ApiValue(value, in.Byte());
    value = in.Byte();
    record.height = ApiValue(value, in.Byte());
    record.bitsPerPixel = kDepths[in.Byte() % 8];
    uint8_t layout = in.Byte();
    uint8_t palette = in.Byte();
    record.compressionLevel = CompressionLevel(in.Byte());
    uint8_t skinFlags = in.Byte();
    uint8_t fault = in.Byte();
    uint8_t when = in.Byte();
    uint8_t seed = in.Byte();

    uint64_t rowBytes = (uint64_t{record.width} * record.bitsPerPixel + 7) / 8;
    uint64_t natural = record.format == zelEncodeBmp ? (rowBytes + 3) & ~uint64_t{3} : rowBytes;
    int64_t stride = HostStride(static_cast<int64_t>(natural), layout >> 4);
    stride = std::min<int64_t>(std::max<int64_t>(stride, INT32_MIN), INT32_MAX);
    uint64_t step = static_cast<uint64_t>(std::llabs(stride));
    uint64_t bytes = stride == 0 ? rowBytes : step * record.height;
    if (record.format == zelEncodeRaw)
        bytes = record.width & 0xFFFF;
    if (bytes > kMaxEncodeBytes)
        return;

    std::unique_ptr<uint8_t[]> pixels(new uint8_t[bytes]);
    for (uint64_t i = 0; i < bytes; ++i)
        pixels[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 7));
    uint8_t *top = stride < 0 && record.height != 0 ? pixels.get() + step * (record.height - 1) : pixels.get();
    if (record.format == zelEncodeRaw) {
        record.data = pixels.get();
        record.dataSize = static_cast<int32_t>(bytes);
    } else {
        record.pixels = layout & 8 ? nullptr : top;
        record.stride = static_cast<int32_t>(stride);
    }

    record.paletteSize = kPaletteSizes[palette & 7];
    std::unique_ptr<uint32_t[]> entries(new uint32_t[record.paletteSize]);
    for (uint32_t i = 0; i < record.paletteSize; ++i)
        entries[i] = 0x01000000u * (i * 51 + seed) | i * 0x010203u;
    record.palette = palette & 8 ? nullptr : entries.get();

    Skin skin;
    if (skinFlags & 1) {
        MakeSkin(skin, skinFlags, seed);
        record.kvbDetails = &skin.details;
    }

    zeltest::MemoryStream out;
    SetWriteFault(out.faults, fault, when);
    record.stream = out.stream();
    const zelEncoder asked = record;
    uint32_t answer = Quiet([&] { return zelWriteImageFrame(&record); });
    ZEL_FUZZ_CHECK(std::memcmp(&record, &asked, sizeof record) == 0);
    if (record.format == zelEncodeRaw)
        return; // the raw writer answers its stream's count
    ZEL_FUZZ_CHECK(answer == 0 || answer == 1);
    // The BMP writer writes what the host holds, any depth, and leaves
    // short writes to the host; the KVB writer does not keep to the size
    // limit of readers' chunk areas.
    bool readable = record.format != zelEncodeBmp && skin.details.extraChunksSize < kMaxReadableExtra;
    if (answer == 1 && readable)
        CheckReadsBack(out, record.width, record.height);
}

// ZEL_API_TRACE=1 lists the steps of a script and the record's state after
// each, for reading a reproducer.
void Trace(uint8_t code, const zelDecoder &record)
{
    static const bool tracing = std::getenv("ZEL_API_TRACE") != nullptr;
    static const char *const kNames[] = {"SetOption",       "EditRecord", "ReadImageInfo", "GetImageType",
                                         "ReadAnimatedInfo", "HasAlphaChannel", "SetActiveFrame",
                                         "ReadImageFrame",  "Quantize",   "Recreate",      "StreamFault",
                                         "WriteImage"};
    static_assert(sizeof kNames / sizeof *kNames == static_cast<size_t>(Op::Count), "one name per step");
    if (tracing)
        std::fprintf(stderr, "%-16s state %u\n", kNames[code], record.state);
}

void Step(Session &s, Op op, ScriptReader &in)
{
    zelDecoder &r = s.record;
    switch (op) {
    case Op::SetOption: SetOption(r, in); return;
    case Op::EditRecord: EditRecord(s, in); return;
    case Op::ReadImageInfo: ReadImageInfo(s); break;
    case Op::GetImageType: GetImageType(s); break;
    case Op::ReadAnimatedInfo: {
        zelDecoderState before = r.state;
        CheckCall(before, r, Quiet([&] { return zelReadAnimatedImageInfo(&r); }));
        break;
    }
    case Op::HasAlphaChannel: HasAlphaChannel(s); break;
    case Op::SetActiveFrame: {
        uint8_t value = in.Byte();
        uint32_t index = ApiValue(value, in.Byte());
        zelDecoderState before = r.state;
        CheckCall(before, r, Quiet([&] { return zelSetActiveFrame(&r, index); }));
        break;
    }
    case Op::ReadImageFrame: ReadImageFrame(s, in); break;
    case Op::Quantize: Quantize(s, in); break;
    case Op::Recreate: Recreate(s, in); break;
    case Op::StreamFault: StreamFault(s, in); return;
    case Op::WriteImage: WriteImage(in); return;
    case Op::Count: return;
    }
    s.library = r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const size_t threads = ThreadCount();
    ScriptReader in(data, size);
    Session s(PickFile(in));
    for (size_t calls = 0; calls < kMaxCalls && !in.Done(); ++calls) {
        uint8_t code = in.Byte() % static_cast<uint8_t>(Op::Count);
        Step(s, static_cast<Op>(code), in);
        Trace(code, s.record);
    }
    Quiet([&] { zelDestroyDecoder(&s.record); return 0; });
    zelfuzz::CheckDestroyed(s.record);
    // The library starts no threads.
    ZEL_FUZZ_CHECK(ThreadCount() <= threads);
    return 0;
}
