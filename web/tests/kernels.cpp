// The conversion kernels in the browser: the WebAssembly SIMD kernel checked
// against the plain loop on every length, alignment and kind of table that
// matters to it, and both timed on a 64 MiB map.  Built into a test page
// (kernels.html) that web/check opens in Chromium.
#include "conversion/kernels.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::uint32_t rng = 12345;
unsigned char randomByte()
{
    rng = rng * 1664525u + 1013904223u;
    return static_cast<unsigned char>(rng >> 24);
}

// The tables a kernel treats differently: the built-in one (one row of 16),
// none at all, every entry set, a single entry in the last row, and 12 and
// 13 rows that are not all zero (the SIMD kernel hands more than 12 to the
// plain loop).
std::vector<std::vector<unsigned char>> tables()
{
    std::vector<std::vector<unsigned char>> all;
    const unsigned char builtIn[16] = {0, 1, 6, 5, 8, 8, 9, 7, 3, 3, 2, 2, 12, 2, 8, 4};
    std::vector<unsigned char> t(256, 0);
    std::memcpy(t.data(), builtIn, sizeof builtIn);
    all.push_back(t);
    all.emplace_back(256, 0);
    for (auto &e : t)
        e = randomByte();
    all.push_back(t);
    std::vector<unsigned char> last(256, 0);
    last[255] = 7;
    all.push_back(last);
    for (int rows : {12, 13}) {
        std::vector<unsigned char> some(256, 0);
        for (int r = 0; r < rows; ++r)
            some[static_cast<std::size_t>(16 * (15 - r) + r)] = static_cast<unsigned char>(r + 1);
        all.push_back(some);
    }
    return all;
}

} // namespace

extern "C" {

// The number of cases where the SIMD kernel's bytes or the largest code it
// reports differ from the plain loop's, or where it writes outside its
// output; each is printed.
EMSCRIPTEN_KEEPALIVE int checkSimdKernel()
{
    if (!kernelRuns(kernelWasmSimd128)) {
        std::printf("the wasmsimd128 kernel is not in this build\n");
        return 1;
    }
    if (fastestKernel() != kernelWasmSimd128) {
        std::printf("the conversion does not choose the wasmsimd128 kernel\n");
        return 1;
    }
    int failures = 0;
    const std::size_t guard = 64;
    std::vector<unsigned char> source(4096 + 64);
    for (auto &b : source)
        b = randomByte();
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 200; ++n)
        lengths.push_back(n);
    for (std::size_t n : {255u, 256u, 257u, 1000u, 1023u, 4095u, 4096u})
        lengths.push_back(n);
    for (const auto &table : tables()) {
        for (std::size_t n : lengths) {
            for (std::size_t offset = 0; offset < 16; offset += (n > 200 ? 5 : 1)) {
                const unsigned char *in = source.data() + offset;
                std::vector<unsigned char> want(n + 2 * guard, 0xA5);
                std::vector<unsigned char> got(n + 2 * guard, 0xA5);
                const unsigned char wantTop = translateCodes(kernelScalar, in, n, want.data() + guard, table.data());
                const unsigned char gotTop = translateCodes(kernelWasmSimd128, in, n, got.data() + guard, table.data());
                if (want != got) {
                    std::printf("8-bit: %zu codes from offset %zu differ\n", n, offset);
                    ++failures;
                }
                if (wantTop != gotTop) {
                    std::printf("8-bit: %zu codes from offset %zu: largest code %d, not %d\n", n, offset, gotTop,
                                wantTop);
                    ++failures;
                }
                const std::size_t samples = 2 * ((n + 2) / 3);
                std::vector<unsigned char> wantGreen(samples + 2 * guard, 0xA5);
                std::vector<unsigned char> gotGreen(samples + 2 * guard, 0xA5);
                const std::size_t a = greenSamples(kernelScalar, in, n, wantGreen.data() + guard);
                const std::size_t b = greenSamples(kernelWasmSimd128, in, n, gotGreen.data() + guard);
                if (a != b || wantGreen != gotGreen) {
                    std::printf("24-bit: %zu bytes from offset %zu differ\n", n, offset);
                    ++failures;
                }
            }
        }
    }
    return failures;
}

// The median time in milliseconds of `rounds` conversions of a 64 MiB map
// of codes 0 to 15 (depth 8, through the built-in table or a full one) or of
// 64 MiB of 24-bit pixels (depth 24), by the given kernel.
EMSCRIPTEN_KEEPALIVE double timeKernel(int kernel, int depth, int fullTable, int rounds)
{
    const std::size_t bytes = std::size_t{64} << 20;
    static std::vector<unsigned char> in;
    static std::vector<unsigned char> out;
    if (in.empty()) {
        in.resize(bytes);
        out.resize(bytes);
        for (auto &b : in)
            b = static_cast<unsigned char>(randomByte() & 15);
    }
    auto all = tables();
    const std::vector<unsigned char> &table = fullTable ? all[2] : all[0];
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const double start = emscripten_get_now();
        if (depth == 24)
            greenSamples(static_cast<Kernel>(kernel), in.data(), bytes / 3 * 3, out.data());
        else
            translateCodes(static_cast<Kernel>(kernel), in.data(), bytes, out.data(), table.data());
        times.push_back(emscripten_get_now() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}
