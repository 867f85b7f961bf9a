#pragma once

#include <cstdint>
#include <vector>

#include "zelImage.h"

namespace zeltest {

// Faults injected by call index (0-based, counted per callback); -1 is off.
struct StreamFaults {
    int64_t shortReadAt = -1;    // that read delivers shortReadBytes at most
    uint64_t shortReadBytes = 0;
    int64_t readErrorFrom = -1;  // every read from that call on delivers nothing
    int64_t shortWriteAt = -1;   // that write stores shortWriteBytes at most
    uint64_t shortWriteBytes = 0;
    int64_t writeZeroFrom = -1;  // every write from that call on stores nothing
    int64_t seekFailAt = -1;     // that seek leaves the position and returns -1
    int64_t tellWrongAt = -1;    // that tell answers a position 1,000 bytes off
    uint64_t readChunk = 0;      // when not 0, no read delivers more than this
    // Answers above the count asked for, like a host passing its error value
    // on as a count: from read call overReadFrom on, and with overReadAtEnd
    // on every read that meets the end of the data, a read stores what it can and
    // answers overReadAnswer. After kMaxOverReads such answers reads are
    // honest again, so that a library that keeps asking still comes to an end.
    int64_t overReadFrom = -1;
    bool overReadAtEnd = false;
    uint64_t overReadAnswer = UINT64_MAX;
    // From write call overWriteFrom on, a write stores nothing and answers overWriteAnswer.
    int64_t overWriteFrom = -1;
    uint64_t overWriteAnswer = UINT64_MAX;
    int64_t tellFailAt = -1;     // that tell answers 0xFFFFFFFF, a host's error value
};

constexpr int64_t kMaxOverReads = 1000;

struct SeekCall {
    int32_t offset;
    int32_t whence;
};

// The in-memory host stream every test uses: reads, writes (overwriting or
// extending at the position), seeks and tells, with faults and call records.
class MemoryStream {
public:
    MemoryStream() : MemoryStream(std::vector<uint8_t>{}) {}
    explicit MemoryStream(std::vector<uint8_t> bytes);
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;

    zelStream *stream() { return &stream_; }

    std::vector<uint8_t> bytes;
    uint64_t position = 0;
    StreamFaults faults;

    int64_t readCalls = 0;
    int64_t overReads = 0;
    int64_t writeCalls = 0;
    int64_t tellCalls = 0;
    int64_t seekCalls = 0;
    int64_t shortWrites = 0; // writes answered with anything but the count asked (as 32 bits)
    std::vector<uint64_t> writeSizes;
    std::vector<SeekCall> seeks;

private:
    static uint64_t Read(void *user, void *buffer, uint64_t count);
    static uint64_t Write(void *user, const void *data, uint64_t count);
    static uint32_t Tell(void *user);
    static int32_t Seek(void *user, int32_t offset, int32_t whence);

    zelStream stream_;
};

} // namespace zeltest
