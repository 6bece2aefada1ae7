#pragma once

/** A block's pitch shift, in semitones: where it starts, where it goes and
    over how many frames. */
struct ShiftRamp
{
    float from = 0.0f; ///< the shift before the block's first frame
    float to = 0.0f; ///< where the ramp ends; the shift then holds there
    int frames = 0; ///< frames the ramp takes; 0 or less: `to` from the first frame on
};

/** The shift of each frame along a ramp, stepped as a linear smoothed value
    steps: every frame adds (to − from) / frames until `frames` frames have
    passed, the last of them landing exactly on `to`, which then holds. A
    ramp longer than what is played of it is cut where the playing stops. */
class Glide
{
public:
    Glide() = default;

    explicit Glide (const ShiftRamp& ramp) noexcept
        : value (ramp.frames > 0 ? ramp.from : ramp.to)
        , step (ramp.frames > 0 ? (ramp.to - ramp.from) / static_cast<float> (ramp.frames) : 0.0f)
        , target (ramp.to)
        , remaining (ramp.frames > 0 ? ramp.frames : 0)
    {
    }

    bool isMoving() const noexcept { return remaining > 0; }

    /** The shift of the last frame taken (before any, where the ramp starts). */
    float current() const noexcept { return value; }

    float getTarget() const noexcept { return target; }

    /** The shift `frames` frames on from the last one taken (1 or more):
        exactly what take() gives for the next frame; further on, the steps
        added at once rather than one by one, so within a few ulps of it. */
    float ahead (int frames) const noexcept { return remaining > frames ? value + static_cast<float> (frames) * step : target; }

    /** Writes the shifts of the next count frames and moves on past them. */
    void take (float* shifts, int count) noexcept
    {
        // While more than one frame of the ramp is left, each frame adds the
        // step; the ramp's last frame lands on the target, which then holds.
        const auto adds = count < remaining - 1 ? count : (remaining > 1 ? remaining - 1 : 0);
        auto shift = value;
        int i = 0;

        for (; i < adds; ++i)
            shifts[i] = shift = shift + step;

        remaining -= adds;

        if (i < count && remaining == 1)
        {
            shifts[i++] = shift = target;
            remaining = 0;
        }

        value = shift;

        for (; i < count; ++i)
            shifts[i] = target;
    }

private:
    float value = 0.0f, step = 0.0f, target = 0.0f;
    int remaining = 0;
};
