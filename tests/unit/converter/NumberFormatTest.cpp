// FormatNumber against the printf form it stands in for: %.0f for whole numbers, else %.6f with
// trailing zeros and a trailing point stripped, and "-0" written as "0". A table of the awkward
// cases (ties in the sixth decimal, values just beside a whole number or a rounding step, huge
// and tiny ones) and a few hundred thousand random values of the kinds a map holds.
#include "converter/map/MapWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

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
