/*
 * Lends fuzzed frame and palette buffers to one decoder request at a time and uses
 * AddressSanitizer poison to catch stray access. Take finds or allocates a block, Lend opens the
 * request's regions and copies the bytes that may only be read, and Return checks those copies and
 * the guards. Return then poisons everything but the regions just lent, which count as the last
 * request in the next Lend.
 */
#include "HostBuffers.h"

#include <sanitizer/asan_interface.h>

#include <cstring>

#include "FuzzDecode.h"

namespace zelfuzz {

namespace {

constexpr uint8_t kHostFill = 0xA5;
constexpr uint8_t kGuardFill = 0xE7;
constexpr size_t kGuardBytes = 64;

} // namespace

HostBuffers::~HostBuffers()
{
    // The members free the blocks after this body, so the poison set by hand is lifted first.
    for (const Block &block : blocks_)
        ASAN_UNPOISON_MEMORY_REGION(block.bytes.get(), block.size + kGuardBytes);
}

uint8_t *HostBuffers::Take(uint32_t slot, size_t bytes)
{
    if (slot >= slots_.size())
        slots_.resize(slot + 1, 0);
    // With 100 bytes in the slot, a request for 60 reuses the block; one for 200 gets a new block,
    // and the old one stays allocated because the last request may still refer to it.
    if (slots_[slot] != 0 && blocks_[slots_[slot] - 1].size >= bytes)
        return blocks_[slots_[slot] - 1].bytes.get();
    Block block;
    block.bytes.reset(new uint8_t[bytes + kGuardBytes]);
    block.size = bytes;
    std::memset(block.bytes.get(), kHostFill, bytes);
    std::memset(block.bytes.get() + bytes, kGuardFill, kGuardBytes);
    ASAN_POISON_MEMORY_REGION(block.bytes.get(), bytes + kGuardBytes);
    blocks_.push_back(std::move(block));
    slots_[slot] = blocks_.size();
    return blocks_.back().bytes.get();
}

void HostBuffers::Lend(const std::vector<Region> &request)
{
    current_ = request;
    readOnly_.clear();
    for (const Region &old : last_) {
        // Regions start where their blocks do: the same start is the same block.
        for (const Region &now : current_) {
            if (now.start != old.start || now.bytes >= old.bytes)
                continue;
            // Poison cannot forbid writes alone, so after 100 bytes a request for 60 saves bytes
            // 60 to 99 for Return to compare.
            const uint8_t *start = old.start + now.bytes;
            readOnly_.push_back({start, std::vector<uint8_t>(start, start + (old.bytes - now.bytes))});
        }
        ASAN_UNPOISON_MEMORY_REGION(old.start, old.bytes);
    }
    for (const Region &now : current_)
        ASAN_UNPOISON_MEMORY_REGION(now.start, now.bytes);
}

void HostBuffers::Return()
{
    CheckGuards();
    // Beyond its new size a reused buffer belongs to the host again.
    for (const ReadOnly &tail : readOnly_)
        ZEL_FUZZ_CHECK(std::memcmp(tail.start, tail.copy.data(), tail.copy.size()) == 0);
    readOnly_.clear();
    // The tails are compared before this, since memcmp on poisoned bytes would itself be reported.
    PoisonAll();
    last_ = current_;
    current_.clear();
    for (const Region &region : last_)
        ASAN_UNPOISON_MEMORY_REGION(region.start, region.bytes);
}

void HostBuffers::CloseAll()
{
    PoisonAll();
    last_.clear();
}

void HostBuffers::PoisonAll()
{
    for (const Block &block : blocks_)
        ASAN_POISON_MEMORY_REGION(block.bytes.get(), block.size + kGuardBytes);
}

void HostBuffers::CheckGuards() const
{
    for (const Block &block : blocks_) {
        const uint8_t *guard = block.bytes.get() + block.size;
        ASAN_UNPOISON_MEMORY_REGION(guard, kGuardBytes);
        for (size_t i = 0; i < kGuardBytes; ++i)
            ZEL_FUZZ_CHECK(guard[i] == kGuardFill); // written past the host's buffer
        ASAN_POISON_MEMORY_REGION(guard, kGuardBytes);
    }
}

} // namespace zelfuzz
