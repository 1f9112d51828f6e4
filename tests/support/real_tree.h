// Trees on a scratch directory for in-process tests of the POSIX platform and its look-up: paths
// into the tree, a directory that may be searched but not listed, and root's privilege set aside.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/blackbox.h"

namespace dovrane::test {

// The absolute path of `relative` ('/'-separated, inside `dir`) as the path rules hand it to the
// platform.
ResolvedPath resolved(const ScratchDir& dir, const std::string& relative);

// Makes the directory at `relative` one that this process may search but not list once it runs
// WithoutPrivilege: as root, the tree goes to the unprivileged user and the directory to root with
// mode 0711; otherwise the directory keeps only its owner's search permission (0100).
void make_unlistable(const ScratchDir& dir, const std::string& relative);

// While it lives, a process that runs as root does its file work as the unprivileged user (uid
// and gid 65534, no supplementary groups), without root's power to read and search anything.
// Does nothing for a process that does not run as root.
class WithoutPrivilege {
 public:
  WithoutPrivilege();
  ~WithoutPrivilege();
  WithoutPrivilege(const WithoutPrivilege&) = delete;
  WithoutPrivilege& operator=(const WithoutPrivilege&) = delete;

 private:
  bool dropped_ = false;
  std::vector<gid_t> groups_;  // root's supplementary groups, given back at the end
};

}  // namespace dovrane::test
