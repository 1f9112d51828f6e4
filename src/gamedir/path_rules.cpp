#include "gamedir/path_rules.h"

#include <algorithm>
#include <array>
#include <string>

namespace dovrane {

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// The bytes that no name may hold: control bytes, the reserved " : < > |, and the wildcards.
constexpr auto kForbidden = [] {
  std::array<bool, 256> forbidden{};
  for (unsigned c = 0; c < 0x20; ++c) forbidden[c] = true;
  for (char c : std::string_view("\":<>|*?")) forbidden[static_cast<unsigned char>(c)] = true;
  return forbidden;
}();

// The check of one ordinary component (not "." or ".."), by the rules of today's long names: a
// leading dot, several dots, a name part of any length and bytes 0x80 to 0xFF are all allowed.
bool component_is_valid(std::string_view component) {
  for (char c : component)
    if (kForbidden[static_cast<unsigned char>(c)]) return false;
  // "..." and longer runs of dots alone name nothing.
  return component.find_first_not_of('.') != std::string_view::npos;
}

}  // namespace

PathResolution resolve_path(Platform& os, std::string_view dos_path) {
  PathResolution result;
  ResolvedPath& path = result.path;
  // Room for the components of most paths, so that the list is allocated once.
  path.components.reserve(16);
  std::string_view rest = dos_path;
  if (rest.size() >= 2 && rest[1] == ':') {
    char letter = rest[0];
    path.drive = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 32) : letter;
    rest.remove_prefix(2);
  } else {
    path.drive = os.current_drive();
  }
  const bool absolute = !rest.empty() && is_separator(rest.front());
  const bool drive_exists = os.drive_exists(path.drive);

  if (!absolute) {
    if (!drive_exists) {
      result.error = ErrorNumber::device_unavailable;
      return result;
    }
    if (path.drive == os.current_drive()) {
      // Left to the system; the current directory is read only if ".." climbs into it.
      path.from_working_directory = true;
    } else if (auto current = os.current_directory(path.drive)) {
      path.components = std::move(*current);
    } else {
      result.error = ErrorNumber::device_unavailable;
      return result;
    }
  }

  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::string_view component = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (path.components.empty() && path.from_working_directory) {
        auto current = os.current_directory(path.drive);
        if (!current) {
          result.error = ErrorNumber::device_unavailable;
          return result;
        }
        path.components = std::move(*current);
        path.from_working_directory = false;
      }
      if (path.components.empty()) {
        result.error = ErrorNumber::bad_file_name;
        return result;
      }
      path.components.pop_back();
      continue;
    }
    if (!component_is_valid(component)) {
      result.error = ErrorNumber::bad_file_name;
      return result;
    }
    path.components.emplace_back(component);
  }

  if (!drive_exists) result.error = ErrorNumber::path_not_found;
  return result;
}

bool is_valid_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/") == std::string_view::npos && component_is_valid(name);
}

}  // namespace dovrane
