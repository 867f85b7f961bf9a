#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeltest {

// Builds fixture files piece by piece, so a test shows what is odd about its file.
class Bytes {
public:
    Bytes &u8(uint32_t v) { data.push_back(static_cast<uint8_t>(v)); return *this; }
    Bytes &le16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes &le32(uint32_t v) { return le16(v).le16(v >> 16); }
    Bytes &be16(uint32_t v) { return u8(v >> 8).u8(v); }
    Bytes &be32(uint32_t v) { return be16(v >> 16).be16(v); }
    Bytes &text(const std::string &s) { data.insert(data.end(), s.begin(), s.end()); return *this; }
    Bytes &raw(const std::vector<uint8_t> &v) { data.insert(data.end(), v.begin(), v.end()); return *this; }
    Bytes &fill(size_t n, uint8_t v = 0) { data.insert(data.end(), n, v); return *this; }
    size_t size() const { return data.size(); }
    operator std::vector<uint8_t>() const { return data; }

    std::vector<uint8_t> data;
};

} // namespace zeltest
