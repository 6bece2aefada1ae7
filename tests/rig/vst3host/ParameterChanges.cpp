/*
 * Carries the parameter changes of one block between host and plug-in, in a pool of queues that is
 * sized once and then reused. After prepare has made the room, each block starts with clear, and
 * add finds or claims the queue of a parameter and puts a point in it. The reading side walks the
 * claimed queues by index and gets their points by rising offset. Requests beyond the prepared
 * room are refused, not met by allocating.
 */
#include "ParameterChanges.h"

#include <algorithm>
#include <tuple>

using namespace Steinberg;

namespace zelbrin::vst3
{

// Emptying a vector keeps its memory and reserve does not shrink it, so resetting to the same
// capacity in the middle of a block allocates nothing.
void ParamValueQueue::reset (Vst::ParamID newId, int capacity)
{
    id = newId;
    points.clear();
    points.reserve (static_cast<size_t> (capacity));
}

tresult PLUGIN_API ParamValueQueue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    if (index < 0 || index >= getPointCount())
        return kInvalidArgument;

    std::tie (sampleOffset, value) = points[static_cast<size_t> (index)];
    return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index)
{
    // A later point at the same offset replaces the earlier one, as the last
    // of two messages at one moment wins.
    const auto position = std::lower_bound (points.begin(), points.end(), sampleOffset, [] (const auto& point, int32 offset)
                                            { return point.first < offset; });

    // The place where the point belongs, set even if it is then refused. With points at 0 and 64,
    // offset 32 gets index 1.
    index = static_cast<int32> (position - points.begin());

    // Replacing needs no room, so it works in a full queue too. Inserting only below the capacity
    // keeps the vector from reallocating.
    if (position != points.end() && position->first == sampleOffset)
        position->second = value;
    else if (points.size() < points.capacity())
        points.insert (position, { sampleOffset, value });
    else
        return kOutOfMemory;

    return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::queryInterface (const TUID queryIid, void** object)
{
    QUERY_INTERFACE (queryIid, object, FUnknown::iid, Vst::IParamValueQueue)
    QUERY_INTERFACE (queryIid, object, Vst::IParamValueQueue::iid, Vst::IParamValueQueue)
    *object = nullptr;
    return kNoInterface;
}

//==============================================================================
void ParameterChanges::prepare (int maxParameters, int maxPointsEach)
{
    // At least one queue is kept even when no parameter is expected.
    queues.resize (static_cast<size_t> (std::max (1, maxParameters)));
    pointsPerQueue = maxPointsEach;

    for (auto& queue : queues)
        queue.reset (0, pointsPerQueue);

    used = 0;
}

// The index is first the queue's and then the point's; neither is of use to the caller.
bool ParameterChanges::add (Vst::ParamID id, int sampleOffset, double value)
{
    int32 index = 0;
    auto* queue = addParameterData (id, index);
    return queue != nullptr && queue->addPoint (sampleOffset, value, index) == kResultOk;
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
{
    return index >= 0 && index < used ? &queues[static_cast<size_t> (index)] : nullptr;
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const Vst::ParamID& id, int32& index)
{
    for (index = 0; index < used; ++index)
        if (queues[static_cast<size_t> (index)].getParameterId() == id)
            return &queues[static_cast<size_t> (index)];

    if (used == static_cast<int32> (queues.size()))
        return nullptr;

    // Clearing the whole set only puts used back to 0, so a queue still holds an earlier block's
    // points until it is claimed and reset here.
    index = used++;
    auto& queue = queues[static_cast<size_t> (index)];
    queue.reset (id, pointsPerQueue);
    return &queue;
}

tresult PLUGIN_API ParameterChanges::queryInterface (const TUID queryIid, void** object)
{
    QUERY_INTERFACE (queryIid, object, FUnknown::iid, Vst::IParameterChanges)
    QUERY_INTERFACE (queryIid, object, Vst::IParameterChanges::iid, Vst::IParameterChanges)
    *object = nullptr;
    return kNoInterface;
}

} // namespace zelbrin::vst3
