// FormatNumber against the printf form it stands in for: %.0f for whole numbers, else %.6f with
// trailing zeros and a trailing point stripped, and "-0" written as "0". A table of the awkward
// cases (ties in the sixth decimal, values just beside a whole number or a rounding step, huge
// and tiny ones) and a few hundred thousand random values of the kinds a map holds. The same for
// the brush primitives matrix entries against %.12g. And the whole numbers taken without a
// library call against std::floor, std::round and std::llround, to the bit.
#include "converter/Geometry.h"
#include "converter/map/MapWriter.h"
#include "converter/map/SideSyntax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The writer's earlier form, to the letter (its 64-character buffer included).
std::string PrintfForm(double value) {
    char buffer[64];
    double whole = std::round(value);
    if (std::fabs(value - whole) < 1e-9) {
        std::snprintf(buffer, sizeof buffer, "%.0f", whole == 0 ? 0.0 : whole);
        return buffer;
    }
    int length = std::snprintf(buffer, sizeof buffer, "%.6f", value);
    while (length > 0 && buffer[length - 1] == '0')
        length--;
    if (length > 0 && buffer[length - 1] == '.')
        length--;
    buffer[length] = 0;
    return std::strcmp(buffer, "-0") == 0 ? "0" : buffer;
}

std::string PreciseForm(double value) {
    if (std::fabs(value) < 1e-12)
        return "0";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.12g", value);
    return buffer;
}

std::string Precise(double value) {
    std::string out;
    AppendPrecise(out, value);
    return out;
}

} // namespace

TEST(NumberFormat, AwkwardValuesMatchPrintf) {
    const double values[] = {
        0, -0.0, 1, -1, 0.5, -0.5, 0.0078125, -0.0078125, 0.0000005, 0.0000015, 0.0000025, 1.0000005,
        2.5e-7, 4.9999999e-7, 5.0000001e-7, 0.1, 0.2, 0.3, 1.1, 123.456, 0.000001, -0.000001, 0.0000004,
        -0.0000004, 0.9999996, -0.9999996, 0.9999994, 2.9999999999, 3.0000000004, 3.000000002,
        1e-9, -1e-9, 2e-9, 1e-300, -1e-300, 4.9406564584124654e-324, 1e8 + 0.5, 1e8 + 0.0000005,
        999999999.9999995, 999999999.999999, 1e9, 1e9 + 0.25, -1e9 - 0.25, 1e12 + 0.125, 1e15 + 0.5,
        9007199254740991.0, 9007199254740992.0, 9007199254740994.0, 1e19, -1e19, 1e20, 1e300, -1e300,
        65536.0078125, -65535.9921875, 4096.00048828125, 0.1234565, 0.1234575, 7812.5e-6, 1.0 / 3,
        -2.0 / 3, 128 / std::sqrt(2.0), std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
    };
    for (double v : values)
        EXPECT_EQ(FormatNumber(v), PrintfForm(v)) << "value " << v;
}

TEST(NumberFormat, RandomValuesMatchPrintf) {
    std::mt19937_64 random(20261222);
    std::uniform_real_distribution<double> coordinate(-70000, 70000);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> eighths(-(1 << 22), 1 << 22);
    std::uniform_int_distribution<uint64_t> bits;
    size_t mismatches = 0;
    for (int i = 0; i < 300000; i++) {
        double values[5] = {
            coordinate(random),
            unit(random),
            // Multiples of a power of two: exact in binary, often a tie in the sixth decimal.
            eighths(random) / double(1 << (i % 24)),
            // Whole numbers and near misses.
            std::round(coordinate(random)) + unit(random) * 1e-6,
            // Any bit pattern at all.
            0,
        };
        uint64_t pattern = bits(random);
        std::memcpy(&values[4], &pattern, sizeof pattern);
        for (double v : values) {
            if (FormatNumber(v) != PrintfForm(v) && mismatches++ < 10)
                ADD_FAILURE() << "value " << v << ": " << FormatNumber(v) << " instead of " << PrintfForm(v);
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(NumberFormat, PreciseValuesMatchPrintf) {
    const double values[] = {
        // Around each power of ten the form and the exponent change; 12 nines round up to the next.
        1e-12, 1.0000000001e-12, 9.9999999999e-12, 1e-11, 1.00000000001e-11, 0.0001, 0.00009999999999995,
        0.000099999999999949, 0.00001, 0.00012345678901234, 0.1, 1, 10, 99999999999.95, 999999999999.5,
        99999999999.5, 9.99999999995, 9.999999999949, 1e10, 1e11, 1e12, 1e13, 1e22, 1e23, 1e-5, 1e-6,
        // Ties in the twelfth digit, exact in binary: printf rounds them to even.
        0.0078125, 0.00048828125, 0.5, 1.5, 2.5, 1.00000000000125, 1.000000000000125, 4096.0000000005,
        0.1234567890125, 3.0517578125e-05, 1.52587890625e-05, 7.62939453125e-06, 3.814697265625e-06,
        1048576.000244140625, 33554432.0078125,
        // Values from real maps.
        0.874999642372, -0.00552427304511, 2.23517417908e-10, 7.53515763375, 0.375, -0.0078125,
        1.0 / 3, -2.0 / 3, 128 / std::sqrt(2.0), 1e300, -1e300, std::numeric_limits<double>::max(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), 0, -0.0,
    };
    for (double v : values) {
        EXPECT_EQ(Precise(v), PreciseForm(v)) << "value " << v;
        EXPECT_EQ(Precise(-v), PreciseForm(-v)) << "value " << -v;
    }
}

TEST(NumberFormat, RandomPreciseValuesMatchPrintf) {
    std::mt19937_64 random(20261223);
    std::uniform_real_distribution<double> exponent(-13, 13);
    std::uniform_int_distribution<int> texels(-(1 << 20), 1 << 20);
    std::uniform_int_distribution<int> decimals(-999999, 999999);
    std::uniform_int_distribution<uint64_t> bits;
    size_t mismatches = 0;
    for (int i = 0; i < 300000; i++) {
        double values[4] = {
            std::pow(10.0, exponent(random)) * (i % 2 ? -1 : 1),
            // Texture repeats: multiples of a power of two, often a tie in the twelfth digit.
            texels(random) / double(1 << (i % 30)),
            // Short decimals, which lie just beside a rounding step.
            decimals(random) * std::pow(10.0, -(i % 14)),
            0,
        };
        uint64_t pattern = bits(random);
        std::memcpy(&values[3], &pattern, sizeof pattern);
        for (double v : values) {
            if (Precise(v) != PreciseForm(v) && mismatches++ < 10)
                ADD_FAILURE() << "value " << v << ": " << Precise(v) << " instead of " << PreciseForm(v);
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// Halves either side of zero, values a hair from a half or a whole number, both zeros, the edge
// of the range where a double still has fraction bits, beyond it, infinities and NaN, and random
// map-sized values: each as the library gives it (a zero's sign and NaN included).
TEST(WholeNumbers, EqualTheLibrarysToTheBit) {
    const double two52 = 4503599627370496.0;
    std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994,
                                  -0.49999999999999994, 1e-300, -1e-300, 4095.5, -4095.5, 1e6 + 0.5,
                                  std::nextafter(0.5, 0.0), std::nextafter(-0.5, 0.0), std::nextafter(2.5, 3.0),
                                  two52 - 0.5, -(two52 - 0.5), two52 - 1, two52, -two52, two52 + 1, 1e18, -1e18,
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> map(-70000, 70000);
    for (int i = 0; i < 200000; i++)
        values.push_back(i % 2 ? map(random) : std::round(map(random) * 8) / 16);
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    size_t wrong = 0;
    for (double v : values) {
        bool ok = same(FloorOf(v), std::floor(v)) && same(RoundedOf(v), std::round(v));
        if (std::isfinite(v) && std::fabs(v) < 9e18)
            ok = ok && RoundOf(v) == std::llround(v);
        if (!ok && wrong++ < 5)
            ADD_FAILURE() << "value " << v;
    }
    EXPECT_EQ(wrong, 0u);
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(FloorOf(nan)) && std::isnan(RoundedOf(nan)));
}
