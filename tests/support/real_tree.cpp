/*
 * Builds paths into a scratch tree for the platform code, makes a directory there that can be
 * searched but not listed, and switches a root process to an unprivileged identity and back. The
 * unlistable directory takes effect for root only while a WithoutPrivilege object lives.
 */
#include "support/real_tree.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace dovrane::test {

namespace {

constexpr uid_t kUnprivileged = 65534;

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

void add_components(std::vector<std::string>& components, std::string_view path) {
  while (!path.empty()) {
    // A missing slash counts as one at the end, and empty components are dropped: "/tmp//a/" gives
    // "tmp" and "a".
    const std::size_t slash = std::min(path.find('/'), path.size());
    if (slash > 0) components.emplace_back(path.substr(0, slash));
    path.remove_prefix(std::min(slash + 1, path.size()));
  }
}

}  // namespace

ResolvedPath resolved(const ScratchDir& dir, const std::string& relative) {
  ResolvedPath path;
  add_components(path.components, dir.path());
  add_components(path.components, relative);
  return path;
}

void make_unlistable(const ScratchDir& dir, const std::string& relative) {
  if (running_as_root()) {
    dir.hand_to_unprivileged_user();
    // This comes after the hand-over, which would otherwise give the directory away again.
    check(::chown((dir / relative).c_str(), 0, 0) == 0, "chown " + relative);
    dir.chmod(relative, 0711);
  } else {
    dir.chmod(relative, 0100);
  }
}

WithoutPrivilege::WithoutPrivilege() {
  if (::geteuid() != 0) return;
  groups_.resize(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  check(::getgroups(static_cast<int>(groups_.size()), groups_.data()) >= 0, "getgroups");
  // The user id goes last, since changing the groups needs root's privilege.
  check(::setgroups(0, nullptr) == 0 && ::setegid(kUnprivileged) == 0 &&
            ::seteuid(kUnprivileged) == 0,
        "give up root's privilege");
  dropped_ = true;
}

WithoutPrivilege::~WithoutPrivilege() {
  if (!dropped_) return;
  // The saved user id is still root's, so the privilege comes back.
  if (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(groups_.size(), groups_.data()) != 0)
    std::abort();
}

}  // namespace dovrane::test
