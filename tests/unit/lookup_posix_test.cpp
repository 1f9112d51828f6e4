// The look-up of a path on a real POSIX file system, through the platform's opens on a scratch
// directory: which entry each component stands for, what a directory that may not be listed
// offers, what a listing that fails part-way gives, that nothing found is kept from one look-up to
// the next, and that an open directory stays the directory that was opened.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/listing_faults.h"
#include "support/real_tree.h"

namespace dovrane::test {
namespace {

namespace fs = std::filesystem;

struct LookUpCase {
  std::string name;
  std::vector<std::string> files;  // made with their parent directories
  std::vector<std::pair<std::string, std::string>> links = {};  // symbolic link, its target
  std::string unlistable = {};  // a directory that the look-up may search but not list
  std::string asked;            // the path looked up, inside the scratch directory
  std::string found = {};       // the path found, inside the scratch directory
  bool exists = true;
  std::optional<ErrorNumber> error = {};
};

// The path of the file that `handle` is open on.
std::string path_of(FileHandle handle) {
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(handle);
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
  return length < 0 ? std::string() : std::string(path, static_cast<std::size_t>(length));
}

// What the platform opens for `asked` inside the tree: the path of the file, or the failure.
struct Opened {
  std::string path;
  std::optional<ErrorNumber> error;
};

Opened open_in(Platform& os, const ScratchDir& dir, const std::string& asked, OpenIntent intent) {
  const OpenResult opened = open_path(os, resolved(dir, asked), intent);
  if (opened.error) return {{}, opened.error};
  Opened result{path_of(opened.handle), std::nullopt};
  os.close(opened.handle);
  return result;
}

class LookUp : public ::testing::TestWithParam<LookUpCase> {};

TEST_P(LookUp, FindsTheEntryThatTheRuleNames) {
  const LookUpCase& c = GetParam();
  ScratchDir dir;
  for (const std::string& file : c.files) dir.write(file, file);
  for (const auto& [link, target] : c.links) fs::create_symlink(target, dir / link);
  if (!c.unlistable.empty()) make_unlistable(dir, c.unlistable);
  auto os = make_system_platform(0, nullptr);

  Opened read;
  {
    std::optional<WithoutPrivilege> unprivileged;
    if (!c.unlistable.empty()) unprivileged.emplace();
    read = open_in(*os, dir, c.asked, OpenIntent::read);
  }
  if (c.error) {
    EXPECT_EQ(read.error, c.error);
    return;
  }
  if (c.exists) {
    EXPECT_EQ(read.error, std::nullopt);
    // The file itself, wherever a symbolic link on the way leads.
    EXPECT_EQ(read.path, fs::canonical(dir / c.found));
    return;
  }
  // A missing file: not found for reading, and created where the rule puts it.
  EXPECT_EQ(read.error, ErrorNumber::file_not_found);
  if (c.unlistable.empty()) {
    const Opened created = open_in(*os, dir, c.asked, OpenIntent::read_write_create);
    EXPECT_EQ(created.error, std::nullopt);
    EXPECT_EQ(created.path, dir / c.found);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, LookUp,
    ::testing::Values(LookUpCase{.name = "ExactSpellingBesideTheLowerCaseOne",
                                 .files = {"Gx/f", "gx/f"},
                                 .asked = "Gx/f",
                                 .found = "Gx/f"},
                      LookUpCase{.name = "LowerCaseBesideAnotherSpelling",
                                 .files = {"Gx/f", "gx/f"},
                                 .asked = "GX/f",
                                 .found = "gx/f"},
                      // "GX" and "Gx" come before "gx" in byte order.
                      LookUpCase{.name = "LowerCaseBeforeTheFirstInByteOrder",
                                 .files = {"GX/f", "Gx/f", "gx/f"},
                                 .asked = "gX/f",
                                 .found = "gx/f"},
                      LookUpCase{.name = "TwoOtherSpellingsFirstInByteOrder",
                                 .files = {"gX/f", "Gx/f"},
                                 .asked = "GX/f",
                                 .found = "Gx/f"},
                      LookUpCase{.name = "FileByItsLowerCaseSpelling",
                                 .files = {"d/MSG.txt", "d/msg.txt"},
                                 .asked = "d/MSG.TXT",
                                 .found = "d/msg.txt"},
                      LookUpCase{.name = "FileFirstInByteOrder",
                                 .files = {"d/mSG.TXT", "d/Msg.txt"},
                                 .asked = "d/MSG.TXT",
                                 .found = "d/Msg.txt"},
                      LookUpCase{.name = "EveryComponentSpelledOtherwise",
                                 .files = {"Top/Mid/File.Txt"},
                                 .asked = "TOP/MID/FILE.TXT",
                                 .found = "Top/Mid/File.Txt"},
                      // Directories on the way spelled in lower case, or as given, are found
                      // together; any other spelling below them is still looked up.
                      LookUpCase{.name = "LowerCaseDirectoriesAllTheWay",
                                 .files = {"top/mid/low/f"},
                                 .asked = "TOP/MID/LOW/f",
                                 .found = "top/mid/low/f"},
                      LookUpCase{.name = "ExactDirectoryInsideALowerCaseOne",
                                 .files = {"top/Mid/f", "top/mid/f"},
                                 .asked = "TOP/Mid/f",
                                 .found = "top/Mid/f"},
                      LookUpCase{.name = "OtherSpellingBelowALowerCaseDirectory",
                                 .files = {"top/Mixed/low/f"},
                                 .asked = "TOP/MIXED/LOW/f",
                                 .found = "top/Mixed/low/f"},
                      LookUpCase{.name = "LowerCaseLinkToADirectoryBelowAnother",
                                 .files = {"top/real/f"},
                                 .links = {{"top/link", "real"}},
                                 .asked = "TOP/LINK/f",
                                 .found = "top/link/f"},
                      // The lower-case entry stands for the directory, and is none.
                      LookUpCase{.name = "LowerCaseFileBesideADirectorySpelledOtherwise",
                                 .files = {"top/mid", "top/Mid/f"},
                                 .asked = "TOP/MID/f",
                                 .error = ErrorNumber::path_not_found},
                      LookUpCase{.name = "MissingFileKeepsItsSpellingInTheDirectoryFound",
                                 .files = {"Gx/other"},
                                 .asked = "GX/NEW.TXT",
                                 .found = "Gx/NEW.TXT",
                                 .exists = false},
                      LookUpCase{.name = "LinkToADirectoryOnTheWay",
                                 .files = {"d/f"},
                                 .links = {{"link", "d"}},
                                 .asked = "LINK/f",
                                 .found = "link/f"},
                      LookUpCase{.name = "MissingDirectoryOnTheWay",
                                 .files = {"d/f"},
                                 .asked = "nope/f",
                                 .error = ErrorNumber::path_not_found},
                      LookUpCase{.name = "FileOnTheWay",
                                 .files = {"d/f"},
                                 .asked = "D/F/g",
                                 .error = ErrorNumber::path_not_found},
                      LookUpCase{.name = "DanglingLinkOnTheWay",
                                 .files = {"d/f"},
                                 .links = {{"gone", "nowhere"}},
                                 .asked = "GONE/f",
                                 .error = ErrorNumber::path_not_found},
                      // The exact entry wins even though it leads nowhere.
                      LookUpCase{.name = "ExactDanglingLinkBeforeALowerCaseDirectory",
                                 .files = {"gone/f"},
                                 .links = {{"GONE", "nowhere"}},
                                 .asked = "GONE/f",
                                 .error = ErrorNumber::path_not_found},
                      LookUpCase{.name = "UnlistableDirectoryOffersTheLowerCaseSpelling",
                                 .files = {"priv/game/f", "priv/Game/f"},
                                 .unlistable = "priv",
                                 .asked = "priv/GAME/f",
                                 .found = "priv/game/f"},
                      LookUpCase{.name = "UnlistableDirectoryOffersTheExactSpelling",
                                 .files = {"priv/Game/f"},
                                 .unlistable = "priv",
                                 .asked = "priv/Game/f",
                                 .found = "priv/Game/f"},
                      LookUpCase{.name = "UnlistableDirectoryHidesOtherSpellingsOfADirectory",
                                 .files = {"priv/Game/f"},
                                 .unlistable = "priv",
                                 .asked = "priv/GAME/f",
                                 .error = ErrorNumber::path_not_found},
                      LookUpCase{.name = "UnlistableDirectoryHidesOtherSpellingsOfAFile",
                                 .files = {"priv/Msg.txt"},
                                 .unlistable = "priv",
                                 .asked = "priv/MSG.TXT",
                                 .found = "priv/MSG.TXT",
                                 .exists = false}),
    case_name);

// A listing that fails part-way, whatever it gave before, is the look-up's failure, classified
// as a listing's; nothing of it is kept, so the next look-up lists the directory again.
struct ListingFailureCase {
  std::string name;
  int error;
  std::size_t entries_first;  // given before the failure; the directory holds five with . and ..
  ErrorNumber expected;
};

class ListingFailure : public ::testing::TestWithParam<ListingFailureCase> {};

TEST_P(ListingFailure, IsTheLookUpsFailureAndIsNotKept) {
  const ListingFailureCase& c = GetParam();
  ScratchDir dir;
  for (const char* file : {"q/MESSPNT.EXT", "q/MESS.EXT", "q/gen.hst"}) dir.write(file, "");
  auto os = make_system_platform(0, nullptr);
  ListingFault fault(
      {.directory = dir / "q", .error = c.error, .entries_first = c.entries_first, .times = 1});

  EXPECT_EQ(open_in(*os, dir, "q/messpnt.ext", OpenIntent::read_write).error, c.expected);
  EXPECT_EQ(fault.listings(), 1);

  const Opened found = open_in(*os, dir, "q/messpnt.ext", OpenIntent::read_write);
  EXPECT_EQ(found.error, std::nullopt);
  EXPECT_EQ(found.path, dir / "q/MESSPNT.EXT");
  EXPECT_EQ(fault.listings(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ListingFailure,
    ::testing::Values(
        ListingFailureCase{.name = "DeviceErrorAtTheStart",
                           .error = EIO,
                           .entries_first = 0,
                           .expected = ErrorNumber::device_io_error},
        ListingFailureCase{.name = "DeviceErrorPartWay",
                           .error = EIO,
                           .entries_first = 2,
                           .expected = ErrorNumber::device_io_error},
        // Every entry was given, the match among them: only the end of the listing is missing.
        ListingFailureCase{.name = "DeviceErrorInsteadOfTheEnd",
                           .error = EIO,
                           .entries_first = 5,
                           .expected = ErrorNumber::device_io_error},
        ListingFailureCase{.name = "OutOfMemory",
                           .error = ENOMEM,
                           .entries_first = 1,
                           .expected = ErrorNumber::out_of_memory},
        ListingFailureCase{.name = "StaleFileHandle",
                           .error = ESTALE,
                           .entries_first = 1,
                           .expected = ErrorNumber::path_file_access_error},
        // Refused part-way is not a directory that may not be listed: it is a failure.
        ListingFailureCase{.name = "AccessRefusedPartWay",
                           .error = EACCES,
                           .entries_first = 1,
                           .expected = ErrorNumber::path_file_access_error}),
    case_name);

TEST(ListingFailure, OfADirectoryOnTheWay) {
  ScratchDir dir;
  dir.write("Game/gen.hst", "");
  auto os = make_system_platform(0, nullptr);
  ListingFault fault({.directory = dir.path(), .error = EIO});
  EXPECT_EQ(open_in(*os, dir, "GAME/gen.hst", OpenIntent::read).error,
            ErrorNumber::device_io_error);
}

TEST(ListingFailure, InterruptedListingStartsAgain) {
  ScratchDir dir;
  dir.write("q/MESSPNT.EXT", "");
  auto os = make_system_platform(0, nullptr);
  ListingFault fault({.directory = dir / "q", .error = EINTR, .entries_first = 1, .times = 1});
  const Opened found = open_in(*os, dir, "q/messpnt.ext", OpenIntent::read_write);
  EXPECT_EQ(found.error, std::nullopt);
  EXPECT_EQ(found.path, dir / "q/MESSPNT.EXT");
  EXPECT_EQ(fault.listings(), 2);
}

// The queue files spelled in upper case and a listing that fails leave the tree as it was;
// nothing is created beside them.
TEST(ListingFailure, ThroughTheOpenCreatesNothing) {
  ScratchDir dir;
  dir.write("game/MESSPNT.EXT", "queue");
  dir.write("game/MESS.EXT", "texts");
  const auto before = dir.snapshot();
  auto os = make_system_platform(0, nullptr);
  ListingFault fault({.directory = dir / "game", .error = EIO, .entries_first = 1});
  for (const char* name : {"game/messpnt.ext", "game/mess.ext"}) {
    SCOPED_TRACE(name);
    for (OpenIntent intent : {OpenIntent::read, OpenIntent::update})
      EXPECT_EQ(open_in(*os, dir, name, intent).error, ErrorNumber::device_io_error);
  }
  EXPECT_EQ(dir.snapshot(), before);
}

// ---------------------------------------------------------------------------------------------
// What the look-ups cost, and that none of them keeps anything for the next.

TEST(LookUpCost, NoListingWhereTheExactOrTheLowerCaseSpellingExists) {
  ScratchDir dir;
  dir.write("gx/Exact.TXT", "");
  dir.write("gx/lower.txt", "");
  auto os = make_system_platform(0, nullptr);
  ListingFault top({.directory = dir.path(), .error = EIO});
  ListingFault game({.directory = dir / "gx", .error = EIO});
  for (const auto& [asked, expected] :
       {std::pair{"gx/Exact.TXT", "gx/Exact.TXT"}, std::pair{"GX/LOWER.TXT", "gx/lower.txt"}}) {
    const Opened found = open_in(*os, dir, asked, OpenIntent::read);
    EXPECT_EQ(found.error, std::nullopt) << asked;
    EXPECT_EQ(found.path, dir / expected);
  }
  EXPECT_EQ(top.listings(), 0);
  EXPECT_EQ(game.listings(), 0);
}

// Each open that needs another spelling lists the directory as it is now: a file made between two
// opens is found by the second, in the directory that the first opened too.
TEST(LookUpCost, EachLookUpListsTheDirectoryAsItIsNow) {
  ScratchDir dir;
  dir.write("Game/other", "");
  auto os = make_system_platform(0, nullptr);
  ListingFault game({.directory = dir / "Game"});
  const DirectoryResult directory = os->open_directory(resolved(dir, "GAME"));
  ASSERT_EQ(directory.error, std::nullopt);
  const OpenResult missing = os->open(directory.handle, "NEW.TXT", OpenIntent::read);
  EXPECT_EQ(missing.error, ErrorNumber::file_not_found);
  dir.write("Game/New.Txt", "made since");
  const OpenResult found = os->open(directory.handle, "NEW.TXT", OpenIntent::read);
  ASSERT_EQ(found.error, std::nullopt);
  EXPECT_EQ(path_of(found.handle), dir / "Game/New.Txt");
  os->close(found.handle);
  os->close_directory(directory.handle);
  EXPECT_EQ(game.listings(), 2);
}

// An open directory is the directory that was opened: renamed, with another put in its place,
// it still gets the files, and the new one gets none.
TEST(OpenDirectory, StaysTheDirectoryThatWasOpened) {
  ScratchDir dir;
  dir.write("game/gen.hst", "");
  auto os = make_system_platform(0, nullptr);
  const DirectoryResult directory = os->open_directory(resolved(dir, "GAME"));
  ASSERT_EQ(directory.error, std::nullopt);
  dir.rename("game", "renamed");
  dir.mkdir("game");
  const OpenResult created =
      os->open(directory.handle, "messpnt.ext", OpenIntent::read_write_create);
  ASSERT_EQ(created.error, std::nullopt);
  EXPECT_EQ(path_of(created.handle), dir / "renamed/messpnt.ext");
  os->close(created.handle);
  os->close_directory(directory.handle);
  EXPECT_FALSE(dir.exists("game/messpnt.ext"));
}

}  // namespace
}  // namespace dovrane::test
