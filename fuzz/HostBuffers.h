#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zelfuzz {

// Frame and palette buffers as a careless host hands them over. Each block is
// the size first asked for, followed by a poisoned guard whose bytes are
// checked after every request, so one byte past it is a report even from the
// C libraries, which are not instrumented; a slot asked again for no more than
// its block holds hands back the same pointer. Between calls every block is poisoned except the
// regions of the last frame request, which a GIF decoder may read back during
// the next one, so a read of any other host memory is a report too.
class HostBuffers {
public:
    struct Region {
        uint8_t *start = nullptr;
        size_t bytes = 0;
    };

    HostBuffers() = default;
    HostBuffers(const HostBuffers &) = delete;
    HostBuffers &operator=(const HostBuffers &) = delete;
    ~HostBuffers();

    // `bytes` bytes for slot `slot`: the slot's block when it is large enough,
    // else a new block of exactly that size.
    uint8_t *Take(uint32_t slot, size_t bytes);

    // Around one frame request: the request's regions are open, and so are
    // the last request's; where the two share a block, what lies beyond the
    // new region may be read but not written.
    void Lend(const std::vector<Region> &request);
    void Return();

    // The decoder holds no host buffer any more (the record was destroyed).
    void CloseAll();

private:
    struct Block {
        std::unique_ptr<uint8_t[]> bytes; // size bytes, then the guard
        size_t size = 0;
    };
    struct ReadOnly {
        const uint8_t *start;
        std::vector<uint8_t> copy;
    };

    void PoisonAll();
    void CheckGuards() const;

    std::vector<Block> blocks_; // every block lives until the input ends
    std::vector<size_t> slots_; // slot -> index in blocks_ + 1, 0 when empty
    std::vector<Region> last_;
    std::vector<Region> current_;
    std::vector<ReadOnly> readOnly_;
};

} // namespace zelfuzz
