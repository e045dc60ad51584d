#ifndef TINDREL_CORE_FILTERS_H
#define TINDREL_CORE_FILTERS_H

// A convolution kernel of the filtered scalings. Kernels hold no mutable state and live for the whole
// process (see filterForIndex); nobody deletes one through this type.
class Filter
{
public:
    // Half-width of the support.
    virtual float radius() const = 0;
    // Kernel value at the signed distance x; 0 for |x| at or beyond the radius.
    virtual float weight(float x) const = 0;

protected:
    ~Filter() = default;
};

class TriangleFilter : public Filter
{
public:
    float radius() const override;
    float weight(float x) const override;
};

class BiCubicFilter : public Filter
{
public:
    explicit BiCubicFilter(float a = -0.5f);
    float radius() const override;
    float weight(float x) const override;

private:
    float a;
};

class BellFilter : public Filter
{
public:
    float radius() const override;
    float weight(float x) const override;
};

class BSplineFilter : public Filter
{
public:
    float radius() const override;
    float weight(float x) const override;
};

class HermiteFilter : public Filter
{
public:
    float radius() const override;
    float weight(float x) const override;
};

class Lanczos3Filter : public Filter
{
public:
    Lanczos3Filter();
    float radius() const override;
    float weight(float x) const override;

private:
    float pi;
};

// Mitchell-Netravali cubic with B = C = 1/3.
class MitchellFilter : public Filter
{
public:
    float radius() const override;
    float weight(float x) const override;
};

// The shared kernel of a scaling filter index: null for 0 (plain bilinear) and for anything outside
// 1..7. Each kernel is created on first request and the same object is returned from then on; the
// kernels are read-only, so scalings on any thread may share them.
Filter* filterForIndex(int index);

#endif
