// The classic alignment rule and its inverse: axes made by the rule come back as the numbers
// that made them (or numbers giving the same axes), on axial and slanted planes; sheared axes
// and axes off the base plane have no classic form.
#include "converter/TextureAlign.h"

#include <gtest/gtest.h>

namespace {

Vec3 Normalised(Vec3 v) {
    return v * (1 / Length(v));
}

void ExpectSameAxes(const TextureAxes& a, const TextureAxes& b) {
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(a.s[k], b.s[k], 1e-9);
        EXPECT_NEAR(a.t[k], b.t[k], 1e-9);
    }
    EXPECT_DOUBLE_EQ(a.sShift, b.sShift);
    EXPECT_DOUBLE_EQ(a.tShift, b.tShift);
}

} // namespace

TEST(TextureAlign, BaseAxesFollowTheNearestAxialPlane) {
    struct Case {
        Vec3 normal;
        Vec3 s, t;
    };
    const Case cases[] = {
        {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
        {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
        // A 45-degree slope between floor and wall: the floor comes first and keeps it.
        {Normalised({1, 0, 1}), {1, 0, 0}, {0, -1, 0}},
        {Normalised({0.3, -1, 0.2}), {1, 0, 0}, {0, 0, -1}},
    };
    for (const Case& c : cases) {
        Vec3 s, t;
        ClassicBaseAxes(c.normal, Quake3BaseAxisMargin, s, t);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(s[k], c.s[k]);
            EXPECT_EQ(t[k], c.t[k]);
        }
    }
}

TEST(TextureAlign, FitGivesBackTheAxesTheRuleMade) {
    const Vec3 normals[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}, Normalised({1, 2, 3}), Normalised({-4, 1, -0.5})};
    const ClassicAlignment alignments[] = {
        {0, 0, 0, 1, 1},          {16, -8, 0, 0.5, 0.5},   {3.5, 100, 90, 1, 1},   {0, 0, 45, 0.25, 2},
        {-7, 12, 180, -1, 0.5},   {1, 2, 22.5, 0.5, -0.5}, {0, 0, 300, 3, 0.125},
    };
    for (const Vec3& n : normals) {
        for (const ClassicAlignment& a : alignments) {
            TextureAxes axes = ClassicAxes(n, a, QuakeBaseAxisMargin);
            ClassicAlignment fit;
            ASSERT_TRUE(FitClassic(n, axes, QuakeBaseAxisMargin, fit));
            ExpectSameAxes(ClassicAxes(n, fit, QuakeBaseAxisMargin), axes);
            EXPECT_GE(fit.rotation, 0);
            EXPECT_LT(fit.rotation, 360);
        }
    }
}

TEST(TextureAlign, ShearedOrTiltedAxesHaveNoClassicForm) {
    ClassicAlignment fit;
    TextureAxes sheared;
    sheared.s = {1, 0, 0};
    sheared.t = {0.3, -1, 0};
    EXPECT_FALSE(FitClassic({0, 0, 1}, sheared, QuakeBaseAxisMargin, fit));
    // Projected along the plane's own axes instead of the world's (as Valve 220 allows).
    TextureAxes tilted;
    tilted.s = Normalised({1, 0, -1});
    tilted.t = {0, -1, 0};
    EXPECT_FALSE(FitClassic(Normalised({1, 0, 1}), tilted, QuakeBaseAxisMargin, fit));
    TextureAxes degenerate;
    EXPECT_FALSE(FitClassic({0, 0, 1}, degenerate, QuakeBaseAxisMargin, fit));
}
