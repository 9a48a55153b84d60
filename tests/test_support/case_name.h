// Naming the cases of a parameterised test after their `name` field.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vantrel::test_support {

struct CaseName {
  template <typename T>
  std::string operator()(const testing::TestParamInfo<T>& info) const {
    return info.param.name;
  }
};

}  // namespace vantrel::test_support
