#pragma once

#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <utility>
#include <vector>

namespace zelbrin::vst3
{

/** The points of one parameter within a block, kept in order of their
    sample offset. The host owns it for its whole life, so counting
    references is left out. */
class ParamValueQueue final : public Steinberg::Vst::IParamValueQueue
{
public:
    void reset (Steinberg::Vst::ParamID newId, int capacity);

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return static_cast<Steinberg::int32> (points.size()); }
    Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset, Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value, Steinberg::int32& index) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queryIid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    Steinberg::Vst::ParamID id = 0;
    std::vector<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>> points;
};

/** The parameter changes of one block, in either direction: the host fills
    the input ones, the plug-in the output ones. Room for every point is
    made once, so a block allocates nothing. */
class ParameterChanges final : public Steinberg::Vst::IParameterChanges
{
public:
    /** Room for points of as many parameters, each with as many points in a block. */
    void prepare (int maxParameters, int maxPointsEach);
    void clear() { used = 0; }

    /** Adds a point (the host's side); false when there is no room for it. */
    bool add (Steinberg::Vst::ParamID id, int sampleOffset, double value);

    Steinberg::int32 PLUGIN_API getParameterCount() override { return used; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queryIid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    std::vector<ParamValueQueue> queues;
    Steinberg::int32 used = 0;
    int pointsPerQueue = 0;
};

} // namespace zelbrin::vst3
