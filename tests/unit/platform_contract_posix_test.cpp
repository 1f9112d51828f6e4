// One table of opens, run against the fake platform and against the real POSIX platform on a
// scratch directory, so that the fake which the in-process tests run on cannot drift from the real
// rules: which entry a path stands for, which file is opened with which access, which error number
// a failure gives, and what the open creates.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/fake_platform.h"
#include "support/listing_faults.h"
#include "support/real_tree.h"

namespace dovrane::test {
namespace {

// One tree, one open and its outcome. The defaults describe a successful read of an existing file.
// When error is set, the fields opened, created and access are not looked at.
struct ContractCase {
  std::string name;
  // Because the bytes are the path, what is read back tells which of several spellings was opened:
  // "Gx/f" and "gx/f" differ in content as well as in name.
  std::vector<std::pair<std::string, Mode>> files;  // each holds its own path as its bytes
  std::vector<std::string> directories = {};        // besides the files' parents
  // In such a directory a name can still be tried, so the exact and the lower-case spelling are
  // found, but a mixed-case one stays hidden: priv/GAME/f reaches priv/game/f and never
  // priv/Game/f.
  std::string unlistable = {};          // a directory that may be searched, not listed or written
  // Unlike an unlistable directory, this must not pass for a missing name. Otherwise an update of
  // q/messpnt.ext would create a second file beside q/MESSPNT.EXT.
  std::string failing_listing = {};     // a directory whose listings fail with a device error
  std::string asked;                    // inside the tree, '/'-separated
  bool from_working_directory = false;  // asked relative to the tree as the working directory
  // An update settles for the access the file allows, so a read-only file opens read-only and a
  // write-only one write-only. With read_write_create the read-only file is refused instead. Both
  // create a file that is missing.
  OpenIntent intent = OpenIntent::read;
  // Spelled as it is on the disk, which may differ from asked. A created file keeps the asked
  // spelling for its own name but lies in the directory that was found: GX/NEW.TXT becomes
  // gx/NEW.TXT.
  std::string opened = {};  // the file opened, inside the tree
  bool created = false;     // the open made it, empty
  // What the open obtained, which may be less than the intent wanted.
  Access access = Access::read_only;
  // A missing directory, or a file standing where a directory is needed, gives path_not_found. A
  // missing last component gives file_not_found when reading. A directory asked for as a file, or
  // denied access, gives path_file_access_error.
  std::optional<ErrorNumber> error = {};  // the open fails: nothing is opened or created
};

constexpr Mode rw = Mode::read_write;

// Empty components are skipped, so an empty string gives an empty list. For "Gx/f" the first slash
// is at 2, which gives "Gx" and moves start to 3; the rest is "f", and start becomes 5, past the
// end.
std::vector<std::string> split(const std::string& relative) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start < relative.size()) {
    // Without the min, a last component would leave slash at npos, and slash + 1 would wrap to 0
    // and start the loop over for ever.
    const std::size_t slash = std::min(relative.find('/', start), relative.size());
    if (slash > start) components.push_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return components;
}

// The tree of a case on the fake platform, at /tree.
class FakeSide {
 public:
  explicit FakeSide(const ContractCase& c) {
    os_.add_directory("/tree");
    // The bytes are the path without /tree/, the same as on the POSIX side, so that one
    // expectation serves both.
    for (const auto& [file, mode] : c.files) os_.add_file("/tree/" + file, file, mode);
    for (const std::string& directory : c.directories) os_.add_directory("/tree/" + directory);
    if (!c.unlistable.empty()) os_.make_unlistable("/tree/" + c.unlistable);
    if (!c.failing_listing.empty())
      os_.fail(Call::list, {"/tree/" + c.failing_listing}, ErrorNumber::device_io_error);
    os_.set_current_directory("/tree");
  }

  Platform& platform() { return os_; }

  // An absolute path needs "tree" in front, as the fake's tree is not at its root: "Gx/f" becomes
  // tree, Gx, f. From the working directory, which the constructor set to /tree, it stays Gx, f.
  ResolvedPath path(const std::string& relative, bool from_working_directory) const {
    ResolvedPath path{'C', from_working_directory, {}};
    if (!from_working_directory) path.components.push_back("tree");
    for (std::string& component : split(relative)) path.components.push_back(component);
    return path;
  }

  // Gives the files under the names that the case uses. The rfind from position 0 is a test for
  // the prefix, and 6 is the length of "/tree/".
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> inside;
    for (const auto& [path, bytes] : os_.files())
      if (path.rfind("/tree/", 0) == 0) inside[path.substr(6)] = bytes;
    return inside;
  }

  // Nothing to set up or undo here: the constructor has already given the fake its modes and
  // failures. It exists so that expect_contract can treat both sides alike.
  template <typename Work>
  void within(Work work) {
    work();
  }

 private:
  FakePlatform os_;
};

// The 0644 of a read-write file lets only the owner write, so these bits fit the case only after
// within() has handed the tree to the user that opens the files.
mode_t permission_bits(Mode mode) {
  switch (mode) {
    case Mode::read_write:
      return 0644;
    case Mode::read_only:
      return 0444;
    case Mode::write_only:
      return 0222;
    case Mode::none:
      return 0000;
  }
  // Reached only for a value that no case above lists.
  return 0644;
}

// The tree of a case on a scratch directory, opened by the POSIX platform as an ordinary user:
// the permission bits, the unlistable directory and the failing listing take effect only while
// the platform works, so that the test can read the whole tree before and after.
class PosixSide {
 public:
  // Fills the tree with ordinary rights only; within() applies the modes of the case later, so
  // files() can read everything before that. The case is kept by reference and must outlive this
  // object.
  explicit PosixSide(const ContractCase& c)
      : case_(c), platform_(make_system_platform(0, nullptr)) {
    for (const auto& [file, mode] : c.files) dir_.write(file, file);
    for (const std::string& directory : c.directories) dir_.mkdir(directory);
  }

  Platform& platform() { return *platform_; }

  // A path from the working directory names the tree only inside within(), which makes the scratch
  // directory current. The other form does not depend on the current directory.
  ResolvedPath path(const std::string& relative, bool from_working_directory) const {
    if (from_working_directory) return ResolvedPath{'C', true, split(relative)};
    return resolved(dir_, relative);
  }

  // Copied into a map so that both sides return the same type and compare without regard to the
  // order of the snapshot.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> all;
    for (auto& [path, bytes] : dir_.snapshot()) all[path] = bytes;
    return all;
  }

  template <typename Work>
  void within(Work work) {
    // Ownership and modes are changed before privileges are dropped below, because giving files to
    // another user takes privilege.
    dir_.hand_to_unprivileged_user();
    for (const auto& [file, mode] : case_.files) dir_.chmod(file, permission_bits(mode));
    if (!case_.unlistable.empty()) make_unlistable(dir_, case_.unlistable);
    // With a null buffer getcwd allocates the string itself, hence the free below. It returns null
    // on failure, and then there is no directory to go back to.
    char* previous = ::getcwd(nullptr, 0);
    {
      // The fault and the dropped privileges last until the end of this inner block and are undone
      // in reverse order, before the directory and the modes are restored. The optional stays
      // empty unless the case asks for a failing listing. The EIO set here is what the cases
      // expect as device_io_error.
      std::optional<ListingFault> failing;
      if (!case_.failing_listing.empty())
        failing.emplace(FailingListing{.directory = dir_ / case_.failing_listing, .error = EIO});
      // Needed because root passes the permission checks: a file of mode 0000 would open and the
      // refusals in the table would not happen.
      WithoutPrivilege unprivileged;
      // ADD_FAILURE does not return, so the restoring steps after the block still run. The current
      // directory belongs to the whole process, and later tests would inherit a change left
      // behind.
      if (::chdir(dir_.path().c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir_.path();
      work();
    }
    if (previous && ::chdir(previous) != 0) ADD_FAILURE() << "cannot go back to " << previous;
    std::free(previous);
    // Puts back readable modes so that files() can read the tree, including a file that had 0000.
    // An unlistable directory may still be searched, so its files can be changed before its own
    // mode is. A file created by the open is not in the list and keeps the mode it was created
    // with.
    for (const auto& [file, mode] : case_.files) dir_.chmod(file, 0644);
    if (!case_.unlistable.empty()) dir_.chmod(case_.unlistable, 0755);
  }

 private:
  const ContractCase& case_;
  // Declared before the platform, so it is destroyed after it and the directory outlives whatever
  // the platform still holds.
  ScratchDir dir_;
  std::unique_ptr<Platform> platform_;
};

// Opens as the case says, then reads what the handle gives, appends "+" where it may write, and
// closes; checks every outcome and the whole tree afterwards.
template <typename Side>
void expect_contract(const ContractCase& c) {
  Side side(c);
  // Taken outside within(), while each file is still readable whatever its mode in the case.
  const std::map<std::string, std::string> before = side.files();
  OpenResult opened;
  std::string bytes;
  // Outcomes are collected inside within() and checked after it, once the tree is readable again.
  // A step that was skipped leaves nullopt, which looks like success; the comparison of
  // opened.access with c.access is what exposes a step skipped by mistake.
  std::optional<ErrorNumber> sized, wrote, closed;
  side.within([&] {
    Platform& os = side.platform();
    // Each component is looked up on its own: first as asked, then in lower case, and only then by
    // listing the directory and taking the first match in byte order. The cases tell these steps
    // apart by which file comes back.
    opened = open_path(os, side.path(c.asked, c.from_working_directory), c.intent);
    if (opened.error) return;
    if (opened.access != Access::write_only) {
      // 64 bytes are more than the longest path in the table, so one read takes the whole file,
      // and the second resize trims to the count read. Reading comes before the write, so the "+"
      // is not among the bytes.
      bytes.resize(64);
      bytes.resize(os.read_at(opened.handle, 0, bytes.data(), bytes.size()).count);
    }
    if (opened.access != Access::read_only) {
      // The size serves as the offset, which makes the write an append: for Gx/Queue.Ext the "+"
      // lands at offset 12, for a new file at 0.
      std::uint64_t size = 0;
      sized = os.file_size(opened.handle, size);
      wrote = os.write_at(opened.handle, size, "+", 1).error;
    }
    closed = os.close(opened.handle);
  });

  EXPECT_EQ(opened.error, c.error);
  // Starting from the tree as it was means that a failed open is expected to leave each file as it
  // was and to create none.
  std::map<std::string, std::string> expected = before;
  // Both are asked because an unexpected success or failure has been reported just above, and the
  // checks below would then only compare values that were never set.
  if (!c.error && !opened.error) {
    EXPECT_EQ(opened.access, c.access);
    if (c.created) {
      // Keeps the row honest: without it, a file that already existed could be listed as created.
      // The new file enters the expectation empty and gets its "+" below.
      EXPECT_EQ(before.count(c.opened), 0u) << c.opened << " was there before";
      expected[c.opened] = "";
    }
    if (c.access != Access::write_only) {
      // Content identifies the file: for GX/f the case passes only if the bytes are those of the
      // spelling named in opened. The at() throws if a row names a file that is not in its tree.
      EXPECT_EQ(bytes, expected.at(c.opened));
    }
    if (c.access != Access::read_only) {
      EXPECT_EQ(sized, std::nullopt);
      EXPECT_EQ(wrote, std::nullopt);
      expected.at(c.opened) += "+";
    }
    EXPECT_EQ(closed, std::nullopt);
  }
  // Compares the whole tree, so a write to the wrong spelling or a stray new file fails even when
  // the handle behaved well.
  EXPECT_EQ(side.files(), expected);
}

// The same rows run once on each side, so a row that fails on one side alone shows where the fake
// and the real platform part.
class PlatformContract : public ::testing::TestWithParam<ContractCase> {};

TEST_P(PlatformContract, OnTheFake) {
  expect_contract<FakeSide>(GetParam());
}

TEST_P(PlatformContract, OnThePosixPlatform) {
  expect_contract<PosixSide>(GetParam());
}

// For GX/f beside gX and Gx neither GX nor gx exists, so the listing decides: 'G' (0x47) sorts
// before 'g' (0x67), and Gx wins. The listing is the last resort, so a failing one does no harm
// when the exact or the lower-case name exists. Where it is needed its error is passed on, also
// for a directory on the way. In an unlistable directory the other spelling counts as missing:
// path_not_found for a directory, file_not_found for a file, and for an update
// path_file_access_error, as no file can be created there.
INSTANTIATE_TEST_SUITE_P(
    LookUp, PlatformContract,
    ::testing::Values(ContractCase{.name = "ExactSpelling",
                                   .files = {{"Gx/f", rw}, {"gx/f", rw}},
                                   .asked = "Gx/f",
                                   .opened = "Gx/f"},
                      ContractCase{.name = "LowerCaseBesideAnotherSpelling",
                                   .files = {{"Gx/f", rw}, {"gx/f", rw}},
                                   .asked = "GX/f",
                                   .opened = "gx/f"},
                      ContractCase{.name = "LowerCaseBeforeTheFirstInByteOrder",
                                   .files = {{"GX/f", rw}, {"Gx/f", rw}, {"gx/f", rw}},
                                   .asked = "gX/f",
                                   .opened = "gx/f"},
                      ContractCase{.name = "TwoOtherSpellingsFirstInByteOrder",
                                   .files = {{"gX/f", rw}, {"Gx/f", rw}},
                                   .asked = "GX/f",
                                   .opened = "Gx/f"},
                      ContractCase{.name = "FileByItsLowerCaseSpelling",
                                   .files = {{"d/MSG.txt", rw}, {"d/msg.txt", rw}},
                                   .asked = "d/MSG.TXT",
                                   .opened = "d/msg.txt"},
                      ContractCase{.name = "FileFirstInByteOrder",
                                   .files = {{"d/mSG.TXT", rw}, {"d/Msg.txt", rw}},
                                   .asked = "d/MSG.TXT",
                                   .opened = "d/Msg.txt"},
                      ContractCase{.name = "ExactUpperCaseFileBesideTheLowerCaseOne",
                                   .files = {{"d/X", rw}, {"d/x", rw}},
                                   .asked = "d/X",
                                   .opened = "d/X"},
                      ContractCase{.name = "FromTheWorkingDirectory",
                                   .files = {{"X", rw}, {"x", rw}},
                                   .asked = "x",
                                   .from_working_directory = true,
                                   .opened = "x"},
                      ContractCase{.name = "ForUpdateByAnotherSpelling",
                                   .files = {{"Gx/Queue.Ext", rw}},
                                   .asked = "GX/QUEUE.EXT",
                                   .intent = OpenIntent::update,
                                   .opened = "Gx/Queue.Ext",
                                   .access = Access::read_write},
                      ContractCase{.name = "MissingDirectory",
                                   .files = {{"d/x", rw}},
                                   .asked = "nope/x",
                                   .error = ErrorNumber::path_not_found},
                      ContractCase{.name = "FileOnTheWay",
                                   .files = {{"d/x", rw}},
                                   .asked = "d/x/y",
                                   .intent = OpenIntent::update,
                                   .error = ErrorNumber::path_not_found},
                      ContractCase{.name = "MissingFileForReading",
                                   .files = {{"d/x", rw}},
                                   .asked = "d/missing",
                                   .error = ErrorNumber::file_not_found},
                      ContractCase{.name = "DirectoryIsNotAFile",
                                   .files = {{"d/x", rw}},
                                   .asked = "D",
                                   .error = ErrorNumber::path_file_access_error},
                      ContractCase{.name = "MissingFileForUpdateIsCreatedAsAsked",
                                   .files = {{"gx/other", rw}},
                                   .asked = "GX/NEW.TXT",
                                   .intent = OpenIntent::update,
                                   .opened = "gx/NEW.TXT",
                                   .created = true,
                                   .access = Access::read_write},
                      ContractCase{.name = "MissingFileForReadWriteCreateIsCreated",
                                   .files = {},
                                   .directories = {"Gx"},
                                   .asked = "gx/new.log",
                                   .intent = OpenIntent::read_write_create,
                                   .opened = "Gx/new.log",
                                   .created = true,
                                   .access = Access::read_write},
                      ContractCase{.name = "ReadOnlyFileForUpdate",
                                   .files = {{"ro", Mode::read_only}},
                                   .asked = "ro",
                                   .intent = OpenIntent::update,
                                   .opened = "ro",
                                   .access = Access::read_only},
                      ContractCase{.name = "ReadOnlyFileForReadWriteCreate",
                                   .files = {{"ro", Mode::read_only}},
                                   .asked = "ro",
                                   .intent = OpenIntent::read_write_create,
                                   .error = ErrorNumber::path_file_access_error},
                      ContractCase{.name = "WriteOnlyFileForUpdate",
                                   .files = {{"wo", Mode::write_only}},
                                   .asked = "wo",
                                   .intent = OpenIntent::update,
                                   .opened = "wo",
                                   .access = Access::write_only},
                      ContractCase{.name = "WriteOnlyFileForReading",
                                   .files = {{"wo", Mode::write_only}},
                                   .asked = "wo",
                                   .error = ErrorNumber::path_file_access_error},
                      ContractCase{.name = "NoAccessForUpdate",
                                   .files = {{"no", Mode::none}},
                                   .asked = "no",
                                   .intent = OpenIntent::update,
                                   .error = ErrorNumber::path_file_access_error},
                      ContractCase{.name = "UnlistableDirectoryOffersTheLowerCaseSpelling",
                                   .files = {{"priv/game/f", rw}, {"priv/Game/f", rw}},
                                   .unlistable = "priv",
                                   .asked = "priv/GAME/f",
                                   .opened = "priv/game/f"},
                      ContractCase{.name = "UnlistableDirectoryHidesOtherSpellings",
                                   .files = {{"priv/Game/f", rw}},
                                   .unlistable = "priv",
                                   .asked = "priv/GAME/f",
                                   .error = ErrorNumber::path_not_found},
                      ContractCase{.name = "UnlistableDirectoryHidesOtherSpellingsOfAFile",
                                   .files = {{"priv/Msg.txt", rw}},
                                   .unlistable = "priv",
                                   .asked = "priv/MSG.TXT",
                                   .error = ErrorNumber::file_not_found},
                      ContractCase{.name = "UnlistableDirectoryTakesNoNewFile",
                                   .files = {{"priv/Msg.txt", rw}},
                                   .unlistable = "priv",
                                   .asked = "priv/MSG.TXT",
                                   .intent = OpenIntent::update,
                                   .error = ErrorNumber::path_file_access_error},
                      ContractCase{.name = "FailingListingForUpdateCreatesNothing",
                                   .files = {{"q/MESSPNT.EXT", rw}, {"q/MESS.EXT", rw}},
                                   .failing_listing = "q",
                                   .asked = "q/messpnt.ext",
                                   .intent = OpenIntent::update,
                                   .error = ErrorNumber::device_io_error},
                      ContractCase{.name = "FailingListingForReading",
                                   .files = {{"q/MESSPNT.EXT", rw}},
                                   .failing_listing = "q",
                                   .asked = "q/messpnt.ext",
                                   .error = ErrorNumber::device_io_error},
                      ContractCase{.name = "FailingListingOfADirectoryOnTheWay",
                                   .files = {{"q/Game/gen.hst", rw}},
                                   .failing_listing = "q",
                                   .asked = "q/GAME/gen.hst",
                                   .error = ErrorNumber::device_io_error},
                      ContractCase{.name = "FailingListingUnneededForTheExactSpelling",
                                   .files = {{"q/MESSPNT.EXT", rw}},
                                   .failing_listing = "q",
                                   .asked = "q/MESSPNT.EXT",
                                   .intent = OpenIntent::update,
                                   .opened = "q/MESSPNT.EXT",
                                   .access = Access::read_write},
                      ContractCase{.name = "FailingListingUnneededForTheLowerCaseSpelling",
                                   .files = {{"q/mess.ext", rw}, {"q/Mess.Ext", rw}},
                                   .failing_listing = "q",
                                   .asked = "Q/MESS.EXT",
                                   .intent = OpenIntent::update,
                                   .opened = "q/mess.ext",
                                   .access = Access::read_write}),
    case_name);

// The path without components, the root itself, is a directory and not a file.
TEST(PlatformContractRoot, TheRootIsNotAFile) {
  // Needs no tree and no change of user: the root exists on both platforms, and the refusal comes
  // from its being a directory, not from its permissions.
  FakePlatform fake;
  auto posix = make_system_platform(0, nullptr);
  // The cast gives both list elements the type Platform*, without which the list's type could not
  // be deduced. The posix variable keeps ownership, so the loop must not delete what it visits.
  for (Platform* os : {static_cast<Platform*>(&fake), posix.get()}) {
    const OpenResult opened = open_path(*os, ResolvedPath{'C', false, {}}, OpenIntent::read);
    EXPECT_EQ(opened.error, ErrorNumber::path_file_access_error);
    // Runs only when the expectation above has failed, so that a root opened by mistake does not
    // leave its handle open.
    if (!opened.error) os->close(opened.handle);
  }
}

}  // namespace
}  // namespace dovrane::test
