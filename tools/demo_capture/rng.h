// SPDX-License-Identifier: GPL-3.0-or-later
// Deterministic random numbers for the demo capture generator.
//
// std:: distributions are not used on purpose: their output may change
// between standard library versions, and the generated files must be the
// same on every build for a given seed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace demo {

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}

    // splitmix64
    uint64_t next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // 0 .. n-1 (0 when n is 0); multiply-shift keeps it cheap and exact enough
    uint32_t below(uint32_t n) { return uint32_t(((next() >> 32) * uint64_t(n)) >> 32); }

    // lo .. hi inclusive
    uint32_t range(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }

    bool chance(uint32_t percent) { return below(100) < percent; }

    void fill(uint8_t* p, size_t n)
    {
        while (n >= 8) {
            uint64_t v = next();
            for (int i = 0; i < 8; ++i)
                *p++ = uint8_t(v >> (8 * i));
            n -= 8;
        }
        if (n) {
            uint64_t v = next();
            for (size_t i = 0; i < n; ++i)
                *p++ = uint8_t(v >> (8 * i));
        }
    }

    // An independent stream derived from this one, so that adding draws in
    // one part of a scenario does not shift every other part.
    Rng fork(uint64_t salt) { return Rng(next() ^ (salt * 0xD6E8FEB86659FD93ull)); }

private:
    uint64_t state_;
};

} // namespace demo
