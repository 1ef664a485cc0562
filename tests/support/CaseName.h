#pragma once

#include <gtest/gtest.h>

#include <string>

// The name generator of a value-parameterised instantiation whose cases
// carry their own `name` (letters, digits and '_', one per case): its tests
// are Inst/Suite.Test/<name>, which read as the case, not as a bare index.
struct CaseName
{
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return std::string(info.param.name);
    }
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<const Case*>& info) const
    {
        return std::string(info.param->name);
    }
};
