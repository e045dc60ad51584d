/*
 * Computes the weights of the resampling kernels. Each weight method folds the signed distance
 * into t = |x|, picks the formula for that stretch and gives 0 from the radius on, so samples
 * farther away can be skipped. The bicubic, Lanczos and Mitchell kernels go negative in their
 * outer parts, so weighted sums can leave the range of the input. Callers reach the shared kernels
 * through filterForIndex.
 */
#include "core/filters.h"

#include <cmath>

namespace {

// sin(y) / y in double precision; y is never 0 here.
float sinc(float y)
{
    const double value = y;
    return static_cast<float>(std::sin(value) / value);
}

}  // namespace

float TriangleFilter::radius() const
{
    return 1.0f;
}

float TriangleFilter::weight(float x) const
{
    const float t = std::fabs(x);
    return t < 1.0f ? 1.0f - t : 0.0f;
}

BiCubicFilter::BiCubicFilter(float a) : a(a) {}

float BiCubicFilter::radius() const
{
    return 2.0f;
}

float BiCubicFilter::weight(float x) const
{
    if (x == 0.0f) {
        return 1.0f;
    }
    const float t = std::fabs(x);
    if (t < 1.0f) {
        // With a = -0.5, t = 0.5 gives 0.1875 - 0.625 + 1 = 0.5625, and the outer piece gives
        // -0.0625 at 1.5; samples at -1.5, -0.5, 0.5 and 1.5 thus sum to 1.
        return (a + 2.0f) * t * t * t - (a + 3.0f) * t * t + 1.0f;
    }
    if (t < 2.0f) {
        return a * t * t * t - 5.0f * a * t * t + 8.0f * a * t - 4.0f * a;
    }
    return 0.0f;
}

float BellFilter::radius() const
{
    return 1.5f;
}

float BellFilter::weight(float x) const
{
    const float t = std::fabs(x);
    if (t < 0.5f) {
        return 0.75f - t * t;
    }
    if (t < 1.5f) {
        const float d = t - 1.5f;
        // Both pieces give 0.5 at t = 0.5, so the curve has no jump there.
        return 0.5f * d * d;
    }
    return 0.0f;
}

float BSplineFilter::radius() const
{
    return 2.0f;
}

float BSplineFilter::weight(float x) const
{
    const float twoThirds = 2.0f / 3.0f;
    const float oneSixth = 1.0f / 6.0f;
    const float t = std::fabs(x);
    if (t < 1.0f) {
        // Gives 2/3 at the centre and 1/6 at distance 1, so this kernel blurs even when samples
        // line up with the target.
        return 0.5f * t * t * t - t * t + twoThirds;
    }
    if (t < 2.0f) {
        const float d = 2.0f - t;
        return oneSixth * d * d * d;
    }
    return 0.0f;
}

float HermiteFilter::radius() const
{
    return 1.0f;
}

float HermiteFilter::weight(float x) const
{
    const float t = std::fabs(x);
    return t < 1.0f ? (2.0f * t - 3.0f) * t * t + 1.0f : 0.0f;
}

Lanczos3Filter::Lanczos3Filter() : pi(3.14159274f) {}

float Lanczos3Filter::radius() const
{
    return 3.0f;
}

float Lanczos3Filter::weight(float x) const
{
    // At 0 both sinc factors would be 0 / 0, a NaN; the limit there is 1.
    if (x == 0.0f) {
        return 1.0f;
    }
    const float t = std::fabs(x);
    return t < 3.0f ? sinc(pi * t) * sinc(pi * t / 3.0f) : 0.0f;
}

float MitchellFilter::radius() const
{
    return 2.0f;
}

float MitchellFilter::weight(float x) const
{
    const float sixteenThirds = 16.0f / 3.0f;
    const float thirtyTwoThirds = 32.0f / 3.0f;
    const float minusSevenThirds = -7.0f / 3.0f;
    const float t = std::fabs(x);
    if (t < 1.0f) {
        // Both pieces meet at 1/18 for t = 1; the centre gives 8/9.
        return (7.0f * t * t * t - 12.0f * t * t + sixteenThirds) / 6.0f;
    }
    if (t < 2.0f) {
        return (minusSevenThirds * t * t * t + 12.0f * t * t - 20.0f * t + thirtyTwoThirds) / 6.0f;
    }
    return 0.0f;
}

// Function-local statics are initialised once even when threads race for the first call. The case
// numbers are stored filter values, so they must stay in step with scalingFilterNames.
Filter* filterForIndex(int index)
{
    switch (index) {
    case 1: {
        static TriangleFilter triangle;
        return &triangle;
    }
    case 2: {
        static BiCubicFilter bicubic(-0.5f);
        return &bicubic;
    }
    case 3: {
        static BellFilter bell;
        return &bell;
    }
    case 4: {
        static BSplineFilter bspline;
        return &bspline;
    }
    case 5: {
        static HermiteFilter hermite;
        return &hermite;
    }
    case 6: {
        static Lanczos3Filter lanczos3;
        return &lanczos3;
    }
    case 7: {
        static MitchellFilter mitchell;
        return &mitchell;
    }
    default:
        return nullptr;
    }
}
