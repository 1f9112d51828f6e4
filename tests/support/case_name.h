// The cases of a test table name themselves. A case is a struct whose first field is its `name`,
// written with designated initialisers; `case_name` names each instance of a parameterized test
// after it, and gtest prints the case by it (in failure messages and in the test list that CTest
// shows):
//
//   struct DeliveryCase {
//     std::string name;
//     std::vector<int> slots;
//     ...
//   };
//   INSTANTIATE_TEST_SUITE_P(Delivery, DeliveryCases,
//                            ::testing::Values(DeliveryCase{.name = "BothFilesMissing", ...}),
//                            case_name);
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <string_view>

namespace dovrane::test {

template <typename Case>
concept NamedCase = requires(const Case& c) {
  std::string_view(c.name);
};

// The case's name with every byte that is not a letter or a digit turned into '_', as test names
// must be.
struct CaseName {
  template <NamedCase Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
    std::string name;
    for (char c : std::string_view(param.param.name))
      name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
  }
};

inline constexpr CaseName case_name;

// The test files define their cases in this unnamed namespace, the same in each translation unit,
// where gtest's argument-dependent look-up finds this.
namespace {

template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace

}  // namespace dovrane::test
