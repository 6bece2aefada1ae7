#pragma once

#include "engine/ShifterKernels.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <string>

namespace testsupport
{
/** Runs every test of a suite once for each instruction set this processor
    supports and the build compiled, with only that one allowed: the kernels
    chosen are then that set's. Instantiate with
    ::testing::ValuesIn (hwy::SupportedAndGeneratedTargets()) and targetName. */
class EveryTarget : public ::testing::TestWithParam<int64_t>
{
protected:
    void SetUp() override
    {
        hwy::SetSupportedTargetsForTest (GetParam());
        ASSERT_STREQ (ShifterKernels::forThisMachine().targetName, hwy::TargetName (GetParam()));
    }

    void TearDown() override { hwy::SetSupportedTargetsForTest (0); }
};

inline std::string targetName (const ::testing::TestParamInfo<int64_t>& info) { return hwy::TargetName (info.param); }
} // namespace testsupport
