#pragma once

/** The period tracker's vector arithmetic, compiled by Highway for each
    instruction set and picked at run time, like ShifterKernels. Arrays are
    read a whole vector (maxLanes floats) past the sums they feed, so
    callers pad them. */
struct TrackerKernels
{
    static constexpr int maxLanes = 16;

    /** sums[k] = Σ_{j < windowLength} (x[j] − x[j + firstLag + k])² for k < count. */
    void (*squaredDifferences) (const float* x, int windowLength, int firstLag, int count, float* sums) noexcept = nullptr;

    /** For k < count and τ = firstLag + k: products[k] = Σ_{j < windowLength}
        x[j] · x[j + τ] and energies[k] = Σ_{j < windowLength} x[j + τ]², in
        one pass over the lagged windows. */
    void (*lagSums) (const float* x, int windowLength, int firstLag, int count, float* products, float* energies) noexcept = nullptr;

    /** sums[k] = Σ_{i < factor} (left[factor k + i] + right[factor k + i]) for
        k < count: the boxcar of a decimation by `factor` (a power of two,
        at most 32), both channels at once. Reads nothing past the groups. */
    void (*boxcarSums) (const float* left, const float* right, int factor, int count, float* sums) noexcept = nullptr;

    /** Σ_{i < count} a[i] · b[i], count a multiple of maxLanes. */
    float (*dot) (const float* a, const float* b, int count) noexcept = nullptr;

    static TrackerKernels forThisMachine() noexcept;
};
