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
#include <utility>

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

// Every field of every public record, in declaration order, with what a
// careless host writes there. The script's edits index this table, so a
// field missing from it is a field the fuzzer never changes; the checks
// below tie it to the records' field counts and layouts.
enum class Record : uint8_t { Decoder, Frame, Encoder, Stream, KvbDetails, KvbRect, PngDetails, JpegDetails };

enum class Kind : uint8_t {
    Number,   // any value of the field's width
    Real,     // a float or double, NaN and infinities included
    Callback, // a stream function: null, or the host's own
    Reserved, // a reserved stream function: null, or one that must never be called
    User,     // zelStream.user: the host's stream object or another of its objects
    Stream,   // a record's stream: null, the host's own, or another host stream
    Details,  // a details pointer: null, the host's own copy, or what the library gave
    Opaque,   // zelDecoder.decoder: put back as the library left it, never changed
    Buffer,   // host memory the record sizes: null, or the host's block of that size
};

struct Field {
    Record record;
    size_t offset;
    size_t size;
    size_t align;
    Kind kind;
    const char *name; // for traces
};

#define ZEL_EDIT(type, record, field, kind)                                                    \
    Field                                                                                      \
    {                                                                                          \
        Record::record, offsetof(type, field), sizeof(type::field), alignof(decltype(type::field)), \
            Kind::kind, #type "." #field                                                       \
    }

constexpr Field kFields[] = {
    ZEL_EDIT(zelDecoder, Decoder, outputBgra32, Number),
    ZEL_EDIT(zelDecoder, Decoder, scaleEnabled, Number),
    ZEL_EDIT(zelDecoder, Decoder, scaleNum, Number),
    ZEL_EDIT(zelDecoder, Decoder, scaleDenom, Number),
    ZEL_EDIT(zelDecoder, Decoder, maxColors, Number),
    ZEL_EDIT(zelDecoder, Decoder, quantizeSpeed, Number),
    ZEL_EDIT(zelDecoder, Decoder, minQuality, Number),
    ZEL_EDIT(zelDecoder, Decoder, maxQuality, Number),
    ZEL_EDIT(zelDecoder, Decoder, ditheringLevel, Real),
    ZEL_EDIT(zelDecoder, Decoder, kvbDetails, Details),
    ZEL_EDIT(zelDecoder, Decoder, jpegDetails, Details),
    ZEL_EDIT(zelDecoder, Decoder, pngDetails, Details),
    ZEL_EDIT(zelDecoder, Decoder, width, Number),
    ZEL_EDIT(zelDecoder, Decoder, height, Number),
    ZEL_EDIT(zelDecoder, Decoder, bitsPerPixel, Number),
    ZEL_EDIT(zelDecoder, Decoder, paletteSize, Number),
    ZEL_EDIT(zelDecoder, Decoder, frameCount, Number),
    ZEL_EDIT(zelDecoder, Decoder, loopCount, Number),
    ZEL_EDIT(zelDecoder, Decoder, imageType, Number),
    ZEL_EDIT(zelDecoder, Decoder, stream, Stream),
    ZEL_EDIT(zelDecoder, Decoder, decoder, Opaque),
    ZEL_EDIT(zelDecoder, Decoder, state, Number),

    ZEL_EDIT(zelImageFrame, Frame, x, Number),
    ZEL_EDIT(zelImageFrame, Frame, y, Number),
    ZEL_EDIT(zelImageFrame, Frame, width, Number),
    ZEL_EDIT(zelImageFrame, Frame, height, Number),
    ZEL_EDIT(zelImageFrame, Frame, delay, Number),
    ZEL_EDIT(zelImageFrame, Frame, alphaKind, Number),
    ZEL_EDIT(zelImageFrame, Frame, pixels, Buffer),
    ZEL_EDIT(zelImageFrame, Frame, stride, Number),
    ZEL_EDIT(zelImageFrame, Frame, bufferSize, Number),
    ZEL_EDIT(zelImageFrame, Frame, palette, Buffer),
    ZEL_EDIT(zelImageFrame, Frame, paletteCapacity, Number),
    ZEL_EDIT(zelImageFrame, Frame, transparentColor, Number),

    ZEL_EDIT(zelEncoder, Encoder, compressionLevel, Number),
    ZEL_EDIT(zelEncoder, Encoder, stream, Stream),
    ZEL_EDIT(zelEncoder, Encoder, format, Number),
    ZEL_EDIT(zelEncoder, Encoder, width, Number),
    ZEL_EDIT(zelEncoder, Encoder, height, Number),
    ZEL_EDIT(zelEncoder, Encoder, bitsPerPixel, Number),
    ZEL_EDIT(zelEncoder, Encoder, paletteSize, Number),
    ZEL_EDIT(zelEncoder, Encoder, palette, Buffer),
    ZEL_EDIT(zelEncoder, Encoder, pixels, Buffer),
    ZEL_EDIT(zelEncoder, Encoder, stride, Number),
    ZEL_EDIT(zelEncoder, Encoder, data, Buffer),
    ZEL_EDIT(zelEncoder, Encoder, dataSize, Number),
    ZEL_EDIT(zelEncoder, Encoder, kvbDetails, Details),

    ZEL_EDIT(zelStream, Stream, read, Callback),
    ZEL_EDIT(zelStream, Stream, write, Callback),
    ZEL_EDIT(zelStream, Stream, tell, Callback),
    ZEL_EDIT(zelStream, Stream, seek, Callback),
    ZEL_EDIT(zelStream, Stream, reserved1, Reserved),
    ZEL_EDIT(zelStream, Stream, reserved2, Reserved),
    ZEL_EDIT(zelStream, Stream, user, User),

    ZEL_EDIT(zelKvbDetails, KvbDetails, headerWord1, Number),
    ZEL_EDIT(zelKvbDetails, KvbDetails, headerWord2, Number),
    ZEL_EDIT(zelKvbDetails, KvbDetails, insetLeft, Number),
    ZEL_EDIT(zelKvbDetails, KvbDetails, insetTop, Number),
    ZEL_EDIT(zelKvbDetails, KvbDetails, insetRight, Number),
    ZEL_EDIT(zelKvbDetails, KvbDetails, insetBottom, Number),
    ZEL_EDIT(zelKvbDetails, KvbDetails, colorKey, Number),
    ZEL_EDIT(zelKvbDetails, KvbDetails, uvCount, Number),
    ZEL_EDIT(zelKvbDetails, KvbDetails, uvRects, Buffer),
    ZEL_EDIT(zelKvbDetails, KvbDetails, extraChunks, Buffer),
    ZEL_EDIT(zelKvbDetails, KvbDetails, extraChunksSize, Number),
    ZEL_EDIT(zelKvbDetails, KvbDetails, animationValue, Number),
    ZEL_EDIT(zelKvbDetails, KvbDetails, clrz, Number),

    ZEL_EDIT(zelKvbRect, KvbRect, x1, Number),
    ZEL_EDIT(zelKvbRect, KvbRect, y1, Number),
    ZEL_EDIT(zelKvbRect, KvbRect, x2, Number),
    ZEL_EDIT(zelKvbRect, KvbRect, y2, Number),

    ZEL_EDIT(zelPngDetails, PngDetails, hasAlphaChannel, Number),
    ZEL_EDIT(zelPngDetails, PngDetails, hasTransparency, Number),
    ZEL_EDIT(zelPngDetails, PngDetails, hasPalette, Number),
    ZEL_EDIT(zelPngDetails, PngDetails, gamma, Real),

    ZEL_EDIT(zelJpegDetails, JpegDetails, orientation, Number),
    ZEL_EDIT(zelJpegDetails, JpegDetails, orientedWidth, Number),
    ZEL_EDIT(zelJpegDetails, JpegDetails, orientedHeight, Number),
};

#undef ZEL_EDIT

constexpr size_t kFieldCount = sizeof kFields / sizeof *kFields;

// Converts to any field type, so that `T{AnyField{}, ...}` compiles for as
// many initialisers as the aggregate T has fields, and no more.
struct AnyField {
    template <typename T>
    operator T() const;
};

template <typename T, size_t... I>
constexpr auto Initialises(std::index_sequence<I...>, int) -> decltype(T{(static_cast<void>(I), AnyField{})...}, true)
{
    return true;
}

template <typename T, typename Sequence>
constexpr bool Initialises(Sequence, long)
{
    return false;
}

template <typename T, size_t N = 0>
constexpr size_t FieldCount()
{
    if constexpr (Initialises<T>(std::make_index_sequence<N + 1>{}, 0))
        return FieldCount<T, N + 1>();
    else
        return N;
}

// The table lists as many fields of the record as it has, each where its
// predecessor and its alignment put it, and the last one ends the record.
template <typename T>
constexpr bool Covers(Record record)
{
    size_t end = 0;
    size_t count = 0;
    for (const Field &f : kFields) {
        if (f.record != record)
            continue;
        if (f.offset != (end + f.align - 1) / f.align * f.align)
            return false;
        end = f.offset + f.size;
        ++count;
    }
    return count == FieldCount<T>() && (end + alignof(T) - 1) / alignof(T) * alignof(T) == sizeof(T);
}

static_assert(Covers<zelDecoder>(Record::Decoder), "every zelDecoder field is in kFields, in order");
static_assert(Covers<zelImageFrame>(Record::Frame), "every zelImageFrame field is in kFields, in order");
static_assert(Covers<zelEncoder>(Record::Encoder), "every zelEncoder field is in kFields, in order");
static_assert(Covers<zelStream>(Record::Stream), "every zelStream field is in kFields, in order");
static_assert(Covers<zelKvbDetails>(Record::KvbDetails), "every zelKvbDetails field is in kFields, in order");
static_assert(Covers<zelKvbRect>(Record::KvbRect), "every zelKvbRect field is in kFields, in order");
static_assert(Covers<zelPngDetails>(Record::PngDetails), "every zelPngDetails field is in kFields, in order");
static_assert(Covers<zelJpegDetails>(Record::JpegDetails), "every zelJpegDetails field is in kFields, in order");

// One edit from the script: kFields[field] gets a value chosen by `value`
// and `small`.
struct FieldEdit {
    uint8_t field;
    uint8_t value;
    uint8_t small;
};

// Stands in a Buffer field for "the host's block", which the host sizes from
// the record's final fields just before the call.
uint8_t g_hostBlock;
uint8_t *const kHostBlock = &g_hostBlock;

// Set by the reserved functions, which the library never calls.
bool g_reservedCalled = false;

int64_t ReservedFunction(void *, void *, uint64_t)
{
    g_reservedCalled = true;
    return 0;
}

// What the decoder reported at the header, before the host could scribble
// on the record.
struct Facts {
    bool known = false;
    zelImageType type = zelImageTypeUnknown;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The decoder's state as the library must hold it, whatever the host wrote
// into record.state; Unknown after a refusal the host's own edit may explain.
enum class LibraryState { Initial, Ready, Failed, Unknown };

// The host's own copies of the details records and a rectangle array of its
// own: what a host points the record's fields at. Never heap blocks, so that
// freeing one is a report.
struct HostCopies {
    zelKvbDetails kvb = {};
    zelJpegDetails jpeg = {};
    zelPngDetails png = {};
    zelKvbRect rects[4] = {};
    uint8_t extra[64] = {};
};

struct Session {
    Session(std::vector<uint8_t> file, std::vector<uint8_t> otherFile)
        : stream(std::move(file)), other(std::move(otherFile)), streamAsMade(*stream.stream())
    {
        zelCreateDecoder(&record);
        record.stream = stream.stream();
        library = record;
    }

    zeltest::MemoryStream stream; // holds the file
    zeltest::MemoryStream other;  // another file of the host's
    const zelStream streamAsMade;
    bool faulty = false;          // some fault is set on the stream
    zelDecoder record;
    zelDecoder library; // the record as the library last left it, with the details it gave
    LibraryState state = LibraryState::Initial;
    const zelStream *opened = nullptr; // the stream record the decoder was opened on
    Facts facts;
    HostBuffers buffers;
    HostCopies copies;
    // Edits of the records the host makes for each call (frame requests,
    // encoders with their streams and skins), applied to the next one made.
    std::vector<FieldEdit> pending;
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

std::vector<uint8_t> PickOtherFile(ScriptReader &in)
{
    const std::vector<zeltest::NamedImage> &fixtures = zelfuzz::ApiFixtures();
    return fixtures[in.Byte() % fixtures.size()].bytes;
}

float Dithering(uint8_t value, uint8_t small)
{
    static const float kOdd[8] = {0.0f, 0.5f, 1.0f, -1.0f, 2.0f, NAN, INFINITY, -INFINITY};
    return value & 0x80 ? kOdd[value & 7] : static_cast<float>(small) / 255.0f;
}

// The records of each kind the host holds at the moment of an edit; null
// where it holds none.
struct Held {
    Session &s;
    zelImageFrame *frame = nullptr;
    zelEncoder *encoder = nullptr;
    const zelEncoder *encoderAsMade = nullptr;
    zelStream *out = nullptr; // the encoder's stream
    const zelStream *outAsMade = nullptr;
    zelKvbDetails *skin = nullptr; // the encoder's skin record
};

// A details record the host may write into: its own copy, or the one the
// library gave.
void *HeldDetails(Session &s, void *current, const void *copy, const void *given)
{
    return current != nullptr && (current == copy || current == given) ? current : nullptr;
}

void *Target(Held &h, Record record)
{
    Session &s = h.s;
    switch (record) {
    case Record::Decoder: return &s.record;
    case Record::Frame: return h.frame;
    case Record::Encoder: return h.encoder;
    case Record::Stream: return h.out != nullptr ? h.out : s.stream.stream();
    case Record::KvbDetails:
        if (h.encoder != nullptr)
            return h.skin;
        return HeldDetails(s, s.record.kvbDetails, &s.copies.kvb, s.library.kvbDetails);
    case Record::KvbRect: return &s.copies.rects[0];
    case Record::PngDetails: return HeldDetails(s, s.record.pngDetails, &s.copies.png, s.library.pngDetails);
    case Record::JpegDetails: return HeldDetails(s, s.record.jpegDetails, &s.copies.jpeg, s.library.jpegDetails);
    }
    return nullptr;
}

// Where "as the library or the host left it" is kept for a record.
const void *AsLeft(const Held &h, Record record)
{
    switch (record) {
    case Record::Decoder: return &h.s.library;
    case Record::Encoder: return h.encoderAsMade;
    case Record::Stream: return h.out != nullptr ? h.outAsMade : &h.s.streamAsMade;
    default: return nullptr;
    }
}

template <typename T>
void Put(void *field, T value)
{
    std::memcpy(field, &value, sizeof value);
}

// The host's own copy of a details record, filled from the library's.
void *CopyOfDetails(Session &s, size_t offset)
{
    void *given = nullptr;
    std::memcpy(&given, reinterpret_cast<const uint8_t *>(&s.library) + offset, sizeof given);
    void *copy = offset == offsetof(zelDecoder, kvbDetails)    ? static_cast<void *>(&s.copies.kvb)
                 : offset == offsetof(zelDecoder, jpegDetails) ? static_cast<void *>(&s.copies.jpeg)
                                                               : static_cast<void *>(&s.copies.png);
    size_t size = offset == offsetof(zelDecoder, kvbDetails)    ? sizeof(zelKvbDetails)
                  : offset == offsetof(zelDecoder, jpegDetails) ? sizeof(zelJpegDetails)
                                                                : sizeof(zelPngDetails);
    if (given != nullptr)
        std::memcpy(copy, given, size);
    return copy;
}

// A host's pointer for a Buffer field. A details record the decoder holds
// gets the host's own arrays; records made for a call get the block that is
// sized just before it.
void *HostBuffer(Held &h, const Field &f)
{
    if (f.record != Record::KvbDetails || h.encoder != nullptr)
        return kHostBlock;
    if (f.offset == offsetof(zelKvbDetails, uvRects))
        return h.s.copies.rects;
    return h.s.copies.extra;
}

void Apply(Held &h, const FieldEdit &edit)
{
    const Field &f = kFields[edit.field % kFieldCount];
    auto *record = static_cast<uint8_t *>(Target(h, f.record));
    if (record == nullptr)
        return;
    uint8_t *field = record + f.offset;
    const auto *asLeft = static_cast<const uint8_t *>(AsLeft(h, f.record));
    const uint8_t value = edit.value;
    Session &s = h.s;
    switch (f.kind) {
    case Kind::Number:
        if (value == 0xFF && asLeft != nullptr) {
            std::memcpy(field, asLeft + f.offset, f.size);
        } else {
            uint64_t number = zelfuzz::ApiValue(value, edit.small);
            std::memcpy(field, &number, f.size); // the low bytes
        }
        return;
    case Kind::Real:
        if (f.size == sizeof(float))
            Put(field, Dithering(value, edit.small));
        else
            Put(field, static_cast<double>(Dithering(value, edit.small)));
        return;
    case Kind::Callback:
        if (value & 1)
            std::memset(field, 0, f.size);
        else
            std::memcpy(field, asLeft + f.offset, f.size);
        return;
    case Kind::Reserved: Put(field, value & 1 ? nullptr : &ReservedFunction); return;
    case Kind::User:
        if (value & 1)
            Put<void *>(field, &s.other);
        else
            std::memcpy(field, asLeft + f.offset, f.size);
        return;
    case Kind::Stream: {
        zelStream *own = f.record == Record::Encoder ? h.out : s.stream.stream();
        zelStream *const kChoices[3] = {nullptr, own, s.other.stream()};
        Put(field, kChoices[value % 3]);
        return;
    }
    case Kind::Details:
        if (f.record == Record::Encoder) {
            Put<const zelKvbDetails *>(field, value & 1 ? nullptr : h.skin);
        } else if (value % 3 == 0) {
            Put<void *>(field, nullptr);
        } else if (value % 3 == 1) {
            Put(field, CopyOfDetails(s, f.offset));
        } else {
            std::memcpy(field, asLeft + f.offset, f.size);
        }
        return;
    case Kind::Opaque: std::memcpy(field, asLeft + f.offset, f.size); return;
    case Kind::Buffer: Put(field, value & 1 ? nullptr : HostBuffer(h, f)); return;
    }
}

// ZEL_API_TRACE=1 lists the steps of a script, the edits, and the record's
// state after each step, for reading a reproducer.
bool Tracing()
{
    static const bool tracing = std::getenv("ZEL_API_TRACE") != nullptr;
    return tracing;
}

void TraceStep(uint8_t code)
{
    static const char *const kNames[] = {"EditField",       "ReadImageInfo",  "GetImageType",  "ReadAnimatedInfo",
                                         "HasAlphaChannel", "SetActiveFrame", "ReadImageFrame", "Quantize",
                                         "Recreate",        "StreamFault",    "WriteImage"};
    static_assert(sizeof kNames / sizeof *kNames == static_cast<size_t>(Op::Count), "one name per step");
    if (Tracing())
        std::fprintf(stderr, "%-16s", kNames[code]);
}

void TraceState(const zelDecoder &record)
{
    if (Tracing())
        std::fprintf(stderr, " state %u\n", record.state);
}

// Edits of the records made for a call wait for the next one made.
bool MadePerCall(const Field &f)
{
    return f.record == Record::Frame || f.record == Record::Encoder || f.record == Record::Stream ||
           f.record == Record::KvbDetails;
}

void ApplyPending(Held &h, bool frame)
{
    std::vector<FieldEdit> &pending = h.s.pending;
    auto taken = std::stable_partition(pending.begin(), pending.end(), [&](const FieldEdit &e) {
        return (kFields[e.field % kFieldCount].record == Record::Frame) != frame;
    });
    for (auto e = taken; e != pending.end(); ++e)
        Apply(h, *e);
    pending.erase(taken, pending.end());
}

void EditField(Session &s, ScriptReader &in)
{
    FieldEdit edit;
    edit.field = in.Byte();
    edit.value = in.Byte();
    edit.small = in.Byte();
    Held held{s};
    Apply(held, edit);
    if (Tracing())
        std::fprintf(stderr, " %s, value %u, small %u", kFields[edit.field % kFieldCount].name, edit.value,
                     edit.small);
    constexpr size_t kMaxPending = 16;
    if (MadePerCall(kFields[edit.field % kFieldCount]) && s.pending.size() < kMaxPending)
        s.pending.push_back(edit);
}

// The library's record after a call, keeping the details it gave where the
// record holds the host's copy instead.
void Remember(Session &s)
{
    const zelDecoder before = s.library;
    s.library = s.record;
    if (s.record.kvbDetails == &s.copies.kvb)
        s.library.kvbDetails = before.kvbDetails;
    if (s.record.jpegDetails == &s.copies.jpeg)
        s.library.jpegDetails = before.jpegDetails;
    if (s.record.pngDetails == &s.copies.png)
        s.library.pngDetails = before.pngDetails;
}

zelDecoderState AsRecordState(LibraryState state)
{
    switch (state) {
    case LibraryState::Initial: return zelDecoderStateInitial;
    case LibraryState::Ready: return zelDecoderStateReady;
    default: return zelDecoderStateFailed;
    }
}

// The state rules of a decoding call, against the library's own state: in
// any state but the one the call `needs`, it answers 0 and a record that
// says that state keeps saying it; in that state it answers 0 or 1, and when
// it `moves` the state, 1 leaves the record Ready and 0, on a record that
// said the state, leaves it Failed. `written` is record.state as the host
// left it before the call.
void CheckState(Session &s, zelDecoderState written, uint32_t answer, LibraryState needs, bool moves)
{
    ZEL_FUZZ_CHECK(answer == 0 || answer == 1);
    const zelDecoderState now = s.record.state;
    if (s.record.stream == nullptr) {
        // A null pointer: the call does nothing.
        ZEL_FUZZ_CHECK(answer == 0 && now == written);
        return;
    }
    // A call that needs a callback the host cleared, on the stream it opened
    // on or opens now, may refuse, touching nothing.
    const zelStream *stream = needs == LibraryState::Initial || s.opened == nullptr ? s.record.stream : s.opened;
    if (answer == 0 && now == written && (stream->read == nullptr || stream->tell == nullptr || stream->seek == nullptr))
        return;
    const bool told = s.state != LibraryState::Unknown && written == AsRecordState(s.state);
    if (s.state != LibraryState::Unknown && s.state != needs) {
        ZEL_FUZZ_CHECK(answer == 0);
        ZEL_FUZZ_CHECK(!told || now == written);
        return;
    }
    if (!moves) {
        ZEL_FUZZ_CHECK(!told || now == written);
        return;
    }
    if (answer == 1) {
        ZEL_FUZZ_CHECK(now == zelDecoderStateReady);
        s.state = LibraryState::Ready;
    } else if (told) {
        ZEL_FUZZ_CHECK(now == zelDecoderStateFailed);
        s.state = LibraryState::Failed;
    } else {
        s.state = LibraryState::Unknown;
    }
}

// The details records the library gave: those the host replaced by its own
// copies are not the library's to answer for.
void CheckGivenDetails(const Session &s)
{
    zelDecoder given = s.record;
    if (given.kvbDetails == &s.copies.kvb)
        given.kvbDetails = nullptr;
    if (given.jpegDetails == &s.copies.jpeg)
        given.jpegDetails = nullptr;
    if (given.pngDetails == &s.copies.png)
        given.pngDetails = nullptr;
    zelfuzz::CheckDetails(given);
}

void ReadImageInfo(Session &s)
{
    zelDecoderState written = s.record.state;
    const zelStream *stream = s.record.stream;
    // A record whose open failed before a decoder was made holds nothing of
    // the library's: told Initial again, it opens as a fresh one.
    if (s.state == LibraryState::Failed && s.record.decoder == nullptr)
        s.state = LibraryState::Initial;
    uint32_t answer = Quiet([&] { return zelReadImageInfo(&s.record); });
    const bool opens = s.state == LibraryState::Initial || s.state == LibraryState::Unknown;
    CheckState(s, written, answer, LibraryState::Initial, true);
    if (opens && s.record.decoder != nullptr && s.opened == nullptr)
        s.opened = stream;
    if (answer == 1 && opens) {
        CheckGivenDetails(s);
        s.facts = {true, s.record.imageType, s.record.width, s.record.height};
    }
}

// The stream object a stream record's callbacks work on.
const zeltest::MemoryStream *StreamObject(const Session &s, const zelStream &stream)
{
    return stream.user == &s.other ? &s.other : &s.stream;
}

void GetImageType(Session &s)
{
    const zeltest::MemoryStream *object = StreamObject(s, *s.stream.stream());
    uint64_t position = object->position;
    zelImageType type = Quiet([&] { return zelGetImageType(s.stream.stream()); });
    ZEL_FUZZ_CHECK(type <= zelImageTypeIco);
    ZEL_FUZZ_CHECK(s.faulty || object->position == position);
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
// right or wrong, with the host's pending edits of the request on top.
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
    if (declared > UINT32_MAX)
        return;

    static const uint32_t kCapacities[8] = {256, 0, 16, 300, 1, 255, 2, 1024};
    zelImageFrame frame;
    std::memset(&frame, 0x5A, sizeof frame); // the front end must preset what it reports
    frame.pixels = size & 8 ? nullptr : kHostBlock;
    frame.stride = static_cast<int32_t>(stride);
    frame.bufferSize = static_cast<uint32_t>(declared);
    frame.palette = palette & 8 ? nullptr : reinterpret_cast<uint32_t *>(kHostBlock);
    frame.paletteCapacity = kCapacities[palette & 7];
    Held held{s};
    held.frame = &frame;
    ApplyPending(held, true);

    // The host holds what its request says, as a correct host does.
    constexpr uint32_t kMaxCapacity = 1u << 16;
    uint64_t bytes = BufferBytes(s.facts, frame.bufferSize, frame.stride);
    const uint32_t capacity = frame.paletteCapacity;
    if (bytes > kMaxFrameBytes || (frame.palette != nullptr && capacity > kMaxCapacity))
        return;
    if (frame.pixels != nullptr)
        frame.pixels = s.buffers.Take(slot & 3, bytes);
    uint8_t *entries = nullptr;
    if (frame.palette != nullptr) {
        entries = s.buffers.Take(4 + ((palette >> 4) & 1), capacity * 4);
        frame.palette = reinterpret_cast<uint32_t *>(entries);
    }

    std::vector<HostBuffers::Region> regions;
    if (frame.pixels != nullptr)
        regions.push_back({frame.pixels, bytes});
    if (entries != nullptr)
        regions.push_back({entries, capacity * 4});
    const zelImageFrame asked = frame;
    const zelDecoderState written = r.state;
    const bool ready = s.state == LibraryState::Ready;
    s.buffers.Lend(regions);
    uint32_t answer = Quiet([&] { return zelReadImageFrame(&s.record, &frame); });
    s.buffers.Return();
    if (Tracing())
        std::fprintf(stderr, " pixels %s, stride %d, bufferSize %u (holds %llu), answer %u", asked.pixels ? "set" : "null",
                     asked.stride, asked.bufferSize, static_cast<unsigned long long>(bytes), answer);

    const zelImageType type = s.facts.type;
    if (frame.pixels == nullptr && type != zelImageTypeGif)
        ZEL_FUZZ_CHECK(answer == 0); // only a GIF's own record takes null pixels
    if (ready && frame.pixels == nullptr && answer == 0 && r.state == written)
        return; // refused by the front end before any decoder saw it

    CheckState(s, written, answer, LibraryState::Ready, true);
    ZEL_FUZZ_CHECK(frame.pixels == asked.pixels && frame.bufferSize == asked.bufferSize);
    if (type != zelImageTypeGif && type != zelImageTypeKvb)
        ZEL_FUZZ_CHECK(frame.stride == asked.stride && frame.palette == asked.palette &&
                       frame.paletteCapacity == asked.paletteCapacity);
    if (answer == 0)
        return;
    zelDecoder described = r;
    described.imageType = type;
    described.width = s.facts.width;
    described.height = s.facts.height;
    zelfuzz::CheckFrameRect(described, frame);
    if (type == zelImageTypeBmp || type == zelImageTypeJpeg)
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

// An encoder record and everything the host hands over with it: the output
// stream, the skin record and arrays of exactly the sizes the record states.
struct Encoding {
    Encoding() : outAsMade(*out.stream())
    {
        zelCreateEncoder(&record);
        record.stream = out.stream();
    }

    zeltest::MemoryStream out;
    const zelStream outAsMade;
    zelEncoder record;
    zelKvbDetails skin = {};
    std::unique_ptr<uint8_t[]> pixels;
    std::unique_ptr<uint8_t[]> data;
    std::unique_ptr<uint32_t[]> palette;
    std::unique_ptr<zelKvbRect[]> rects;
    std::unique_ptr<uint8_t[]> extra;
};

// The host's pending edits of the encoder, its stream and its skin.
void EditEncoding(Session &s, Encoding &e)
{
    const zelEncoder asMade = e.record;
    Held held{s};
    held.encoder = &e.record;
    held.encoderAsMade = &asMade;
    held.out = e.out.stream();
    held.outAsMade = &e.outAsMade;
    held.skin = &e.skin;
    ApplyPending(held, false);
}

// Allocates every array the record points at, sized from its final fields;
// false when one would be too large to be worth the time.
bool HoldArrays(const Session &s, Encoding &e, uint8_t seed)
{
    zelEncoder &r = e.record;
    zelKvbDetails &d = e.skin;
    const uint64_t rowBytes = (uint64_t{r.width} * r.bitsPerPixel + 7) / 8;
    const uint64_t step = static_cast<uint64_t>(std::llabs(int64_t{r.stride}));
    const uint64_t rows = r.height == 0 ? 0 : std::max(step * r.height, step * (r.height - 1) + rowBytes);
    const uint64_t dataBytes = r.dataSize > 0 ? static_cast<uint64_t>(r.dataSize) : 0;
    const uint64_t extraBytes = d.extraChunksSize > 0 ? static_cast<uint64_t>(d.extraChunksSize) : 0;
    if ((r.pixels != nullptr && rows > kMaxEncodeBytes) || (r.data != nullptr && dataBytes > kMaxEncodeBytes) ||
        (d.extraChunks != nullptr && extraBytes > kMaxEncodeBytes) || (r.palette != nullptr && r.paletteSize > 1u << 16))
        return false;
    if (r.pixels != nullptr) {
        e.pixels.reset(new uint8_t[rows + 1]);
        for (uint64_t i = 0; i < rows; ++i)
            e.pixels[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 7));
        r.pixels = r.stride < 0 && r.height != 0 ? e.pixels.get() + step * (r.height - 1) : e.pixels.get();
    }
    if (r.data != nullptr) {
        e.data.reset(new uint8_t[dataBytes + 1]);
        for (uint64_t i = 0; i < dataBytes; ++i)
            e.data[i] = static_cast<uint8_t>(i * 29 + seed);
        r.data = e.data.get();
    }
    if (r.palette != nullptr) {
        e.palette.reset(new uint32_t[r.paletteSize + 1]);
        for (uint32_t i = 0; i < r.paletteSize; ++i)
            e.palette[i] = 0x01000000u * (i * 51 + seed) | i * 0x010203u;
        r.palette = e.palette.get();
    }
    if (d.uvRects != nullptr) {
        e.rects.reset(new zelKvbRect[d.uvCount + 1]);
        for (uint32_t i = 0; i < d.uvCount; ++i)
            e.rects[i] = s.copies.rects[i % 4];
        d.uvRects = e.rects.get();
    }
    if (d.extraChunks != nullptr) {
        e.extra.reset(new uint8_t[extraBytes + 1]);
        for (uint64_t i = 0; i < extraBytes; ++i)
            e.extra[i] = static_cast<uint8_t>(i * 7 + seed);
        d.extraChunks = e.extra.get();
    }
    return true;
}

// Whatever a writer that answered 1 left on its own stream, which stored
// every byte it was given, opens as an image of the size written.
void CheckReadsBack(Encoding &e, uint32_t width, uint32_t height)
{
    const zeltest::MemoryStream &out = e.out;
    if (out.shortWrites != 0 || e.record.stream != e.out.stream() ||
        std::memcmp(e.record.stream, &e.outAsMade, sizeof e.outAsMade) != 0)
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

    Encoding e;
    SetWriteFault(e.out.faults, fault, when);
    EditEncoding(s, e);
    if (!HoldArrays(s, e, when))
        return;
    zelEncoder &encoder = e.record;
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
        const uint32_t width = fresh.width, height = fresh.height;
        Quiet([&] { zelDestroyDecoder(&fresh); return 0; });
        zelfuzz::CheckDestroyed(fresh);
        ZEL_FUZZ_CHECK(answer == 0 || answer == 1);
        ZEL_FUZZ_CHECK(std::memcmp(&encoder, &asked, sizeof encoder) == 0);
        if (answer == 1)
            CheckReadsBack(e, width, height);
        return;
    } else {
        const zelDecoderState written = s.record.state;
        const LibraryState before = s.state;
        answer = Quiet([&] { return zelQuantizeImage(&s.record, &encoder); });
        const zelDecoderState now = s.record.state;
        const bool told = before != LibraryState::Unknown && written == AsRecordState(before);
        if (before == LibraryState::Failed)
            ZEL_FUZZ_CHECK(answer == 0 && (!told || now == written));
        else if (answer == 1)
            s.state = LibraryState::Ready;
        else if (told && now != zelDecoderStateInitial)
            s.state = now == zelDecoderStateReady ? LibraryState::Ready : LibraryState::Failed;
        else
            s.state = LibraryState::Unknown;
        ZEL_FUZZ_CHECK(!told || now != zelDecoderStateInitial);
        ZEL_FUZZ_CHECK(answer == 0 || now == zelDecoderStateReady);
    }
    ZEL_FUZZ_CHECK(answer == 0 || answer == 1);
    ZEL_FUZZ_CHECK(std::memcmp(&encoder, &asked, sizeof encoder) == 0);
    if (answer == 1)
        CheckReadsBack(e, facts.width, facts.height);
}

void Recreate(Session &s, ScriptReader &in)
{
    uint8_t rewind = in.Byte();
    Quiet([&] { zelDestroyDecoder(&s.record); return 0; });
    zelfuzz::CheckDestroyed(s.record);
    s.buffers.CloseAll();
    ZEL_FUZZ_CHECK(zelCreateDecoder(&s.record) == 1);
    s.record.stream = s.stream.stream();
    s.library = s.record;
    s.state = LibraryState::Initial;
    s.opened = nullptr;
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

// A skin record whose arrays the host allocates once the record is final.
void MakeSkin(zelKvbDetails &d, uint8_t flags, uint8_t seed)
{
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
    if (d.uvCount != 0 && !(flags & 0x20))
        d.uvRects = reinterpret_cast<zelKvbRect *>(kHostBlock);
    d.animationValue = flags & 0x40 ? seed : 0;
    d.clrz = flags & 0x80 ? static_cast<uint8_t>(seed | 1) : 0;
    static const int32_t kExtraSizes[6] = {0, 8, 13, -1, 16384, 20000};
    d.extraChunksSize = kExtraSizes[seed % 6];
    if (d.extraChunksSize > 0 && !(seed & 0x40))
        d.extraChunks = kHostBlock;
}

int32_t CompressionLevel(uint8_t level)
{
    static const int32_t kOdd[4] = {INT32_MIN, INT32_MAX, -2, 10};
    return level & 0x80 ? kOdd[level & 3] : level % 12 - 1;
}

// An encoder record with random fields and the host's pending edits over a
// stream that may answer oddly.
void WriteImage(Session &s, ScriptReader &in)
{
    static const zelEncodeFormat kFormats[5] = {zelEncodeRaw, zelEncodeJpeg, zelEncodePng, zelEncodeBmp, 7};
    static const uint32_t kDepths[8] = {32, 24, 8, 0, 1, 16, 31, 48};
    static const uint32_t kPaletteSizes[8] = {0, 1, 2, 16, 255, 256, 257, 300};
    Encoding e;
    zelEncoder &record = e.record;
    record.format = kFormats[in.Byte() % 5];
    uint8_t value = in.Byte();
    record.width = zelfuzz::ApiValue(value, in.Byte());
    value = in.Byte();
    record.height = zelfuzz::ApiValue(value, in.Byte());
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
    record.stride = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(stride, INT32_MIN), INT32_MAX));
    if (record.format == zelEncodeRaw) {
        record.data = kHostBlock;
        record.dataSize = static_cast<int32_t>(record.width & 0xFFFF);
    } else {
        record.pixels = layout & 8 ? nullptr : kHostBlock;
    }
    record.paletteSize = kPaletteSizes[palette & 7];
    record.palette = palette & 8 ? nullptr : reinterpret_cast<const uint32_t *>(kHostBlock);
    if (skinFlags & 1) {
        MakeSkin(e.skin, skinFlags, seed);
        record.kvbDetails = &e.skin;
    }
    SetWriteFault(e.out.faults, fault, when);
    EditEncoding(s, e);
    if (!HoldArrays(s, e, seed))
        return;

    const zelEncoder asked = record;
    uint32_t answer = Quiet([&] { return zelWriteImageFrame(&record); });
    ZEL_FUZZ_CHECK(std::memcmp(&record, &asked, sizeof record) == 0);
    if (record.format == zelEncodeRaw)
        return; // the raw writer answers its stream's count
    ZEL_FUZZ_CHECK(answer == 0 || answer == 1);
    // The BMP writer writes what the host holds, any depth, and leaves
    // short writes to the host; the KVB writer does not keep to the size
    // limit of readers' chunk areas.
    const bool skinned = record.kvbDetails != nullptr;
    bool readable = record.format != zelEncodeBmp && (!skinned || e.skin.extraChunksSize < kMaxReadableExtra);
    if (answer == 1 && readable)
        CheckReadsBack(e, record.width, record.height);
}

void Step(Session &s, Op op, ScriptReader &in)
{
    zelDecoder &r = s.record;
    const zelDecoderState written = r.state;
    switch (op) {
    case Op::EditField: EditField(s, in); return;
    case Op::ReadImageInfo: ReadImageInfo(s); break;
    case Op::GetImageType: GetImageType(s); break;
    case Op::ReadAnimatedInfo:
        CheckState(s, written, Quiet([&] { return zelReadAnimatedImageInfo(&r); }), LibraryState::Ready, true);
        break;
    case Op::HasAlphaChannel:
        CheckState(s, written, Quiet([&] { return zelHasAlphaChannel(&r); }), LibraryState::Ready, false);
        break;
    case Op::SetActiveFrame: {
        uint8_t value = in.Byte();
        uint32_t index = zelfuzz::ApiValue(value, in.Byte());
        CheckState(s, written, Quiet([&] { return zelSetActiveFrame(&r, index); }), LibraryState::Ready, true);
        break;
    }
    case Op::ReadImageFrame: ReadImageFrame(s, in); break;
    case Op::Quantize: Quantize(s, in); break;
    case Op::Recreate: Recreate(s, in); break;
    case Op::StreamFault: StreamFault(s, in); return;
    case Op::WriteImage: WriteImage(s, in); break;
    case Op::Count: return;
    }
    ZEL_FUZZ_CHECK(!g_reservedCalled);
    Remember(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const size_t threads = ThreadCount();
    ScriptReader in(data, size);
    std::vector<uint8_t> file = PickFile(in);
    Session s(std::move(file), PickOtherFile(in));
    for (size_t calls = 0; calls < kMaxCalls && !in.Done(); ++calls) {
        uint8_t code = in.Byte() % static_cast<uint8_t>(Op::Count);
        TraceStep(code);
        Step(s, static_cast<Op>(code), in);
        TraceState(s.record);
    }
    Quiet([&] { zelDestroyDecoder(&s.record); return 0; });
    zelfuzz::CheckDestroyed(s.record);
    ZEL_FUZZ_CHECK(!g_reservedCalled);
    // The library starts no threads.
    ZEL_FUZZ_CHECK(ThreadCount() <= threads);
    return 0;
}
