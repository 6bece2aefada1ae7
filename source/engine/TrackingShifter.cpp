#include "TrackingShifter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
/** Frames a tap at this delay can move at this rate (delay change per
    frame) before it leaves [shortest, longest]. */
float roomFor (float delay, float rate, float shortest, float longest) noexcept
{
    if (rate < 0.0f)
        return (delay - shortest) / -rate;

    if (rate > 0.0f)
        return (longest - delay) / rate;

    return std::numeric_limits<float>::infinity();
}

float halfOffset (float phase) noexcept
{
    const auto shifted = phase + 0.5f;
    return shifted >= 1.0f ? shifted - 1.0f : shifted;
}

/** The weight phase after `frames` frames, as the kernel works it out. */
float phaseAfter (float phase, float step, int frames) noexcept
{
    const auto moved = phase + static_cast<float> (frames) * step;
    return moved >= 1.0f ? moved - 1.0f : moved;
}

/** The shortest delay a tap reads at, in samples: the kernels store a run's
    input before its taps read, and a few samples keep the interpolation
    clear of the newest one at any rate. */
constexpr float shortestDelay = 4.0f;

/** Below this |1 − ratio| the grain counts as still. */
constexpr float still = 1.0e-6f;
} // namespace

int TrackingShifter::alignedDelayFor (float classicGrainLength) noexcept
{
    return static_cast<int> (std::ceil (shortestDelay + 1.25 * 0.5 * static_cast<double> (classicGrainLength)));
}

void TrackingShifter::prepare (double sampleRate, float classicGrainLength, int engineLineLength, const ShifterKernels& shifterKernels)
{
    const auto scale = static_cast<float> (sampleRate / 48000.0);

    classicHalfGrain = 0.5f * classicGrainLength;
    shortestSweep = std::round (240.0f * scale);
    shortestHalfGrain = std::max (16, static_cast<int> (std::lround (240.0f * scale)));
    longestHalfGrain = std::max (256, static_cast<int> (std::lround (4096.0f * scale)));
    quickHalfGrain = std::max (16, static_cast<int> (std::lround (64.0f * scale)));
    longestMove = 240.0f * scale;
    alignedDelay = static_cast<float> (alignedDelayFor (classicGrainLength));

    lineLength = engineLineLength;
    longestDelay = static_cast<float> (lineLength - ShifterKernels::maxFrames - 8);

    // A splice's match searches a few samples around its spacing, which is
    // shorter than the line.
    longestMatchReach = 2 + static_cast<int> (std::ceil (0.012f * static_cast<float> (lineLength)));
    spliceScratch.assign (static_cast<size_t> (lineLength + 2 * ShifterKernels::maxLanes), 0.0f);
    lagScratch.assign (static_cast<size_t> (2 * longestMatchReach + 2 + 2 * ShifterKernels::maxLanes), 0.0f);

    kernels = shifterKernels;
    renderRun = kernels.shiftTracking;
    tracker.prepare (sampleRate, lineLength - ShifterKernels::maxFrames);
    reset();
}

void TrackingShifter::reset() noexcept
{
    tracker.reset();
    counts = {};

    // Tap A heard, B silent, both at the aligned delay; the first frame
    // starts a half-grain.
    taps = {};
    taps.delayA = taps.delayB = alignedDelay;
    framesToEvent = 0;
    fraction = 0.0f;
}

float TrackingShifter::getWetDelay() const noexcept
{
    const auto weightB = 0.5f - 0.5f * std::cos (6.2831855f * taps.phase);
    return (1.0f - weightB) * taps.delayA + weightB * taps.delayB;
}

TrackingShifter::RateSpan TrackingShifter::glideSpan (const Glide& glide, int numFrames) const noexcept
{
    // The glide's first and last shifts over the run (it moves one way), and
    // their ratios; the frames between lie within them.
    alignas (64) float shifts[ShifterKernels::maxLanes] {}, ratios[ShifterKernels::maxLanes] {};
    shifts[0] = glide.ahead (1);
    shifts[1] = glide.ahead (numFrames);
    kernels.pitchRatios (shifts, ratios, 2);

    // A little room for the float steps of the glide's own sums.
    constexpr auto margin = 1.0e-4f;
    RateSpan span;
    span.first = 1.0f - ratios[0];
    span.lowest = std::min (1.0f - ratios[0], 1.0f - ratios[1]) - margin;
    span.highest = std::max (1.0f - ratios[0], 1.0f - ratios[1]) + margin;
    return span;
}

void TrackingShifter::process (float heldRatio, Glide* glide, const Frames& frames, const Lines& lines) noexcept
{
    const auto held = 1.0f - heldRatio;
    int done = 0;

    // Runs end at events, so a half-grain is planned before its first frame.
    while (done < frames.numFrames)
    {
        auto count = frames.numFrames - done;
        auto span = glide != nullptr ? glideSpan (*glide, count) : RateSpan { held, held, held };
        auto here = lines;
        here.writePosition = (lines.writePosition + done) % lineLength;

        if (framesToEvent <= 0)
            startHalfGrain (span.first, here, frames.numChannels);

        if (count > framesToEvent)
        {
            count = framesToEvent;

            if (glide != nullptr)
                span = glideSpan (*glide, count);
        }

        count = guardHalfGrain (span, count);
        render (frames, done, count, held, glide, here);
        framesToEvent -= count;
        done += count;
    }

    // The tracker reads what the runs have just stored.
    tracker.advance ({ lines.channels, frames.numChannels, lineLength, (lines.writePosition + frames.numFrames) % lineLength }, frames.numFrames);
}

int TrackingShifter::guardHalfGrain (const RateSpan& span, int count) noexcept
{
    // The tap fading out must be silent, and the one fading in must have
    // room for a quick half-grain after this one, before either reaches an
    // end of the line, at any rate the run can reach.
    const auto bFadesIn = taps.phase < 0.5f;
    const auto fadingOut = bFadesIn ? taps.delayA : taps.delayB;
    const auto fadingIn = bFadesIn ? taps.delayB : taps.delayA;
    const auto room = [this, &span] (float delay)
    { return std::min (roomFor (delay, span.lowest, shortestDelay, longestDelay), roomFor (delay, span.highest, shortestDelay, longestDelay)); };
    const auto limit = std::min (room (fadingOut), room (fadingIn) - static_cast<float> (quickHalfGrain));

    if (static_cast<float> (framesToEvent) <= limit)
        return count;

    const auto frames = std::max (1, static_cast<int> (limit));
    const auto remaining = (bFadesIn ? 0.5f : 1.0f) - taps.phase;
    taps.step = remaining / static_cast<float> (frames);
    framesToEvent = frames;
    return std::min (count, frames);
}

void TrackingShifter::startHalfGrain (float rate, const Lines& lines, int numChannels) noexcept
{
    ++counts.events;

    // The tap that has just gone silent (B near phase 0, A near 0.5) is re-placed.
    const auto bFadesIn = taps.phase < 0.25f || taps.phase >= 0.75f;
    const auto heard = bFadesIn ? taps.delayA : taps.delayB;

    const auto period = tracker.getPeriod();
    const auto tracked = period > 0.0f;
    const auto speed = std::abs (rate);
    const auto reserve = aligned ? 0.0f : reach * 2.0f * static_cast<float> (quickHalfGrain);

    // Half-grain sweep: whole periods, at least 5 ms; or the classic one.
    // Without a shift nothing sweeps: the longest half-grain, or the
    // classic's while the delay still has to come down (after a switch).
    const auto sweepWanted = tracked ? std::ceil (shortestSweep / period) * period : classicHalfGrain;
    const auto stillMoving = std::abs ((aligned ? alignedDelay : shortestDelay + reserve) - heard) >= std::max (1.0f, period);
    auto frames = speed > still ? sweepWanted / speed : (stillMoving ? classicHalfGrain : static_cast<float> (longestHalfGrain));
    frames = std::clamp (frames, static_cast<float> (shortestHalfGrain), static_cast<float> (longestHalfGrain));

    // The heard tap fades out over this half-grain: it must not reach an end first.
    frames = std::min (frames, roomFor (heard, rate, shortestDelay, longestDelay) - 1.0f);

    // A grain that would need the delay to rise by more than a move is
    // shortened instead, so the delay climbs gradually.
    const auto move = tracked ? std::max (longestMove, period) : longestMove;

    if (speed > still)
        frames = std::min (frames, std::max (static_cast<float> (quickHalfGrain), (heard + move - shortestDelay - reserve) / speed));

    const auto halfGrain = std::max (1, static_cast<int> (frames));
    const auto sweep = speed * static_cast<float> (halfGrain);

    // Where the re-placed tap is centred (heard, at full weight) at the next event.
    const auto lowest = shortestDelay + sweep;
    const auto highest = longestDelay - sweep;
    const auto target = aligned ? alignedDelay : lowest + reserve;
    auto centre = std::clamp (target, heard - move, heard + move);
    centre = std::clamp (centre, lowest, std::max (lowest, highest));

    auto start = centre - rate * static_cast<float> (halfGrain);

    if (! tracked)
    {
        // Without a period the splice cannot be in phase. Held still, the
        // shifter is a pure delay of whole samples; moving, the re-placed
        // tap's fraction of a sample is spread evenly from grain to grain
        // (as the classic grain's drifting phase spreads it), so that the
        // interpolation's loss of treble, and with it the level of noise,
        // stays as in the classic mode instead of depending on the shift.
        if (speed <= still)
        {
            start = std::round (start);
        }
        else
        {
            fraction += 0.618034f;
            fraction -= std::floor (fraction);
            start = std::floor (start) + fraction;
        }
    }
    else
    {
        ++counts.trackedEvents;
        auto m = std::lround ((start - heard) / period);
        const auto centreFor = [&] (long whole) { return heard + static_cast<float> (whole) * period + rate * static_cast<float> (halfGrain); };

        while (centreFor (m) < lowest)
            ++m;

        while (m > 0 && centreFor (m) > highest)
            --m;

        start = m == 0 ? heard : heard + spliceSpacing (heard, static_cast<float> (m) * period, period, lines, numChannels);
    }

    // The new half-grain: the phase from an exact event point, the heard
    // tap where it is, the silent tap at `start`.
    taps.phase = bFadesIn ? 0.0f : 0.5f;
    taps.step = 0.5f / static_cast<float> (halfGrain);

    if (bFadesIn)
        taps.delayB = start;
    else
        taps.delayA = start;

    framesToEvent = halfGrain;
}

void TrackingShifter::takeOver (float classicPhase, float rate, const Grain& classic, const Lines& lines, int numChannels) noexcept
{
    // The classic taps' delays, as its kernel works them out.
    taps.delayB = classicPhase * classic.length + classic.baseDelay;
    taps.delayA = halfOffset (classicPhase) * classic.length + classic.baseDelay;

    // The weights are symmetric about phase 0 (and 0.5), so a classic phase
    // running backwards (ratio above 1) is the mirrored phase running
    // forwards. A moving classic crossfade goes on as it was, to its next
    // event; a still one (ratio 1, or so near that its next event is further
    // than the longest half-grain) goes to the nearer event, within the
    // longest half-grain: at once when parked on one, as it is from reset.
    const auto classicStep = std::abs (rate) / classic.length;
    const auto slowest = 0.5f / static_cast<float> (longestHalfGrain);
    const auto forwards = rate >= 0.0f ? classicPhase : 1.0f - classicPhase;
    const auto ahead = (forwards < 0.5f ? 0.5f : 1.0f) - forwards;
    const auto moving = ahead < classicStep * static_cast<float> (longestHalfGrain);
    const auto nearest = std::round (2.0f * classicPhase) * 0.5f;
    taps.phase = moving ? forwards : (classicPhase <= nearest ? classicPhase : 1.0f - classicPhase);

    if (taps.phase >= 1.0f)
        taps.phase -= 1.0f;

    const auto step = moving ? classicStep : slowest;
    const auto atEvent = taps.phase == 0.0f || taps.phase == 0.5f;
    const auto remaining = atEvent ? 0.0f : (taps.phase < 0.5f ? 0.5f : 1.0f) - taps.phase;
    framesToEvent = static_cast<int> (std::ceil (remaining / step));
    taps.step = framesToEvent > 0 ? remaining / static_cast<float> (framesToEvent) : step;

    tracker.reset();
    tracker.warmStart ({ lines.channels, numChannels, lineLength, lines.writePosition });
}

float TrackingShifter::inPhaseDelayNear (float wanted, const Lines& lines, int numChannels) noexcept
{
    const auto period = tracker.getPeriod();
    const auto weightB = 0.5f - 0.5f * std::cos (6.2831855f * taps.phase);
    const auto heard = weightB >= 0.5f ? taps.delayB : taps.delayA;

    if (period <= 0.0f)
        return wanted;

    const auto m = std::lround ((wanted - heard) / period);
    return m == 0 ? heard : heard + spliceSpacing (heard, static_cast<float> (m) * period, period, lines, numChannels);
}

float TrackingShifter::spliceSpacing (float heardDelay, float guess, float period, const Lines& lines, int numChannels) noexcept
{
    // The spacing near `guess` (a whole number of periods, signed: positive
    // reads further back) at which the waveform around the newer read point
    // best matches the one a spacing earlier, compared over whole periods;
    // vibrato and a period found a few milliseconds ago make it differ from
    // guess by a little.
    const auto distance = std::abs (guess);
    const auto reachSamples = std::min (longestMatchReach, 2 + static_cast<int> (std::ceil (0.012f * distance)));
    const auto shortest = std::max (1, static_cast<int> (std::floor (distance)) - reachSamples);
    const auto window = wholePeriodsOver (period, 96);
    const auto longest = std::min (static_cast<int> (std::ceil (distance)) + reachSamples, lineLength - window - 2);

    if (numChannels <= 0 || longest < shortest)
        return guess;

    const auto newerDelay = std::min (heardDelay, heardDelay + guess);
    auto newerEnd = lines.writePosition - static_cast<int> (std::ceil (newerDelay)) + window / 2;
    newerEnd = std::min (newerEnd, lines.writePosition);
    auto start = newerEnd - window - longest;

    while (start < 0)
        start += lineLength;

    const auto length = window + longest + 1 + ShifterKernels::maxLanes;
    auto* x = spliceScratch.data();
    const auto* left = lines.channels[0];
    const auto* right = numChannels > 1 ? lines.channels[1] : lines.channels[0];

    // In at most two stretches (the line's wrap).
    for (int done = 0, position = start; done < length;)
    {
        const auto count = std::min (length - done, lineLength - position);
        auto* __restrict to = x + done;
        const auto* __restrict l = left + position;
        const auto* __restrict r = right + position;

        for (int i = 0; i < count; ++i)
            to[i] = l[i] + r[i];

        done += count;
        position = 0;
    }

    const auto match = bestLag (tracker.getKernels(), x, window, shortest, longest, lagScratch.data());
    return guess > 0.0f ? match.lag : -match.lag;
}

void TrackingShifter::render (const Frames& frames, int offset, int count, float rate, Glide* glide, const Lines& lines) noexcept
{
    ShifterKernels::TrackingRun run;
    run.phase = taps.phase;
    run.step = taps.step;
    run.delayA = taps.delayA;
    run.delayB = taps.delayB;
    run.rate = rate;
    run.glide = glide;
    run.numFrames = count;
    run.firstWritePosition = lines.writePosition;
    run.lineLength = lineLength;
    run.lines = lines.channels;
    run.input = frames.input;
    run.dry = frames.dry;
    run.out = frames.output;
    run.first = frames.first + offset;
    run.numChannels = frames.numChannels;
    run.mix = frames.mix;
    run.storeInput = frames.storeInput;

    const auto moved = renderRun (run);
    taps.delayA += moved;
    taps.delayB += moved;
    taps.phase = phaseAfter (taps.phase, taps.step, count);
}
