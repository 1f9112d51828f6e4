// Names the instances of a parameterized test after the `name` of their cases.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace dovrane::test {

// The case's name with every byte that is not a letter or a digit turned into '_', as test names
// must be.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param) {
  std::string name;
  for (char c : std::string(param.param.name))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace dovrane::test
