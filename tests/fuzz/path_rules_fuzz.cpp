// The path rules: any path resolves, or fails with 64, 68 or 76, as a resolver written here from
// the rules says. The first input byte picks the working directory (one of a few on drive C:).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "gamedir/path_rules.h"
#include "support/fake_platform.h"

namespace dovrane::fuzz {
namespace {

const std::vector<std::vector<std::string>> kWorkingDirectories = {
    {}, {"Game"}, {"home", "host", "games", "g1"}, {"x.y", "a b"}};

bool separator(char c) {
  return c == '\\' || c == '/';
}

// Whether one component that is neither "." nor ".." passes the check of today's long names: no
// byte below 0x20 nor one of " : < > | * ?, and not made of dots alone.
bool valid_component(const std::string& component) {
  const std::string forbidden = "\":<>|*?";
  bool only_dots = true;
  for (char byte : component) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || forbidden.find(byte) != std::string::npos) return false;
    only_dots = only_dots && byte == '.';
  }
  return !only_dots;
}

struct Expected {
  std::optional<ErrorNumber> error;
  char drive = 'C';
  bool relative = false;  // from the working directory, not yet made absolute
  std::vector<std::string> components;
};

Expected expected_resolution(std::string_view path, const std::vector<std::string>& cwd) {
  Expected want;
  if (path.size() >= 2 && path[1] == ':') {
    want.drive = path[0] >= 'a' && path[0] <= 'z' ? static_cast<char>(path[0] - 32) : path[0];
    path.remove_prefix(2);
  }
  const bool absolute = !path.empty() && separator(path[0]);
  const bool exists = want.drive == 'C';
  if (!absolute && !exists) {
    want.error = ErrorNumber::device_unavailable;
    return want;
  }
  want.relative = !absolute;
  std::string component;
  const std::string rest = std::string(path) + '\\';
  for (char c : rest) {
    if (!separator(c)) {
      component += c;
      continue;
    }
    if (component.empty() || component == ".") {
      component.clear();
      continue;
    }
    if (component == "..") {
      // ".." may climb into the working directory, but not above the root.
      if (want.components.empty() && want.relative) {
        want.components = cwd;
        want.relative = false;
      }
      if (want.components.empty()) {
        want.error = ErrorNumber::bad_file_name;
        return want;
      }
      want.components.pop_back();
    } else if (!valid_component(component)) {
      want.error = ErrorNumber::bad_file_name;
      return want;
    } else {
      want.components.push_back(component);
    }
    component.clear();
  }
  if (!exists) want.error = ErrorNumber::path_not_found;
  return want;
}

}  // namespace
}  // namespace dovrane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dovrane;
  using fuzz::check;
  fuzz::Input input(data, size);
  const auto& cwd = fuzz::kWorkingDirectories[input.byte() % fuzz::kWorkingDirectories.size()];
  const std::string path = input.rest();
  test::FakePlatform os;
  std::string cwd_path;
  for (const std::string& component : cwd) cwd_path += "/" + component;
  os.set_current_directory(cwd_path);

  const PathResolution got = resolve_path(os, path);
  const fuzz::Expected want = fuzz::expected_resolution(path, cwd);

  check(got.error == want.error, "error number");
  if (got.error) return 0;
  check(got.path.drive == want.drive, "drive");
  check(got.path.from_working_directory == want.relative, "relative to the working directory");
  check(got.path.components == want.components, "components");
  for (const std::string& component : got.path.components)
    check(!component.empty() && component != "." && component != "..", "an ordinary component");
  return 0;
}
