// The look-up of a path on a real POSIX file system, on a scratch directory: which entry each
// component stands for, what a directory that may not be listed offers, what a listing that fails
// part-way gives, and what the look-ups of one run cost.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/lookup_posix.h"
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

class LookUp : public ::testing::TestWithParam<LookUpCase> {};

TEST_P(LookUp, FindsTheEntryThatTheRuleNames) {
  const LookUpCase& c = GetParam();
  ScratchDir dir;
  for (const std::string& file : c.files) dir.write(file, file);
  for (const auto& [link, target] : c.links) fs::create_symlink(target, dir / link);
  if (!c.unlistable.empty()) make_unlistable(dir, c.unlistable);

  Found found;
  {
    std::optional<WithoutPrivilege> unprivileged;
    if (!c.unlistable.empty()) unprivileged.emplace();
    PathLookUp look_up;
    found = look_up.find(resolved(dir, c.asked), FileOperation::open_read);
  }

  EXPECT_EQ(found.error, c.error);
  if (!c.error) {
    EXPECT_EQ(found.path(), dir / c.found);
    EXPECT_EQ(found.exists, c.exists);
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
  PathLookUp look_up;
  ListingFault fault(
      {.directory = dir / "q", .error = c.error, .entries_first = c.entries_first, .times = 1});

  const Found failed = look_up.find(resolved(dir, "q/messpnt.ext"), FileOperation::open_write);
  EXPECT_EQ(failed.error, c.expected);
  EXPECT_EQ(fault.listings(), 1);

  const Found found = look_up.find(resolved(dir, "q/messpnt.ext"), FileOperation::open_write);
  EXPECT_EQ(found.error, std::nullopt);
  EXPECT_TRUE(found.exists);
  EXPECT_EQ(found.path(), dir / "q/MESSPNT.EXT");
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
  PathLookUp look_up;
  ListingFault fault({.directory = dir.path(), .error = EIO});
  EXPECT_EQ(look_up.find(resolved(dir, "GAME/gen.hst"), FileOperation::open_read).error,
            ErrorNumber::device_io_error);
}

TEST(ListingFailure, InterruptedListingStartsAgain) {
  ScratchDir dir;
  dir.write("q/MESSPNT.EXT", "");
  PathLookUp look_up;
  ListingFault fault({.directory = dir / "q", .error = EINTR, .entries_first = 1, .times = 1});
  const Found found = look_up.find(resolved(dir, "q/messpnt.ext"), FileOperation::open_write);
  EXPECT_EQ(found.error, std::nullopt);
  EXPECT_EQ(found.path(), dir / "q/MESSPNT.EXT");
  EXPECT_EQ(fault.listings(), 2);
}

// Through the platform's open: the queue files spelled in upper case and a listing that fails
// leave the tree as it was; nothing is created beside them.
TEST(ListingFailure, ThroughTheOpenCreatesNothing) {
  ScratchDir dir;
  dir.write("game/MESSPNT.EXT", "queue");
  dir.write("game/MESS.EXT", "texts");
  const auto before = dir.snapshot();
  auto platform = make_system_platform(0, nullptr);
  ListingFault fault({.directory = dir / "game", .error = EIO, .entries_first = 1});
  for (const char* name : {"game/messpnt.ext", "game/mess.ext"}) {
    SCOPED_TRACE(name);
    for (OpenIntent intent : {OpenIntent::read, OpenIntent::update}) {
      const OpenResult opened = platform->open(resolved(dir, name), intent);
      EXPECT_EQ(opened.error, ErrorNumber::device_io_error);
      if (!opened.error) platform->close(opened.handle);
    }
  }
  EXPECT_EQ(dir.snapshot(), before);
}

// ---------------------------------------------------------------------------------------------
// What the look-ups of one run cost.

TEST(LookUpCost, NoListingWhereTheExactOrTheLowerCaseSpellingExists) {
  ScratchDir dir;
  dir.write("gx/Exact.TXT", "");
  dir.write("gx/lower.txt", "");
  PathLookUp look_up;
  ListingFault top({.directory = dir.path(), .error = EIO});
  ListingFault game({.directory = dir / "gx", .error = EIO});
  for (const auto& [asked, expected] :
       {std::pair{"gx/Exact.TXT", "gx/Exact.TXT"}, std::pair{"GX/LOWER.TXT", "gx/lower.txt"}}) {
    const Found found = look_up.find(resolved(dir, asked), FileOperation::open_read);
    EXPECT_EQ(found.error, std::nullopt) << asked;
    EXPECT_EQ(found.path(), dir / expected);
  }
  EXPECT_EQ(top.listings(), 0);
  EXPECT_EQ(game.listings(), 0);
}

TEST(LookUpCost, EachDirectoryIsListedOnceARun) {
  ScratchDir dir;
  for (const char* file : {"Game/Gen.hst", "Game/Msg.Txt", "Game/DOVRANE.LOG"}) dir.write(file, "");
  PathLookUp look_up;
  ListingFault top({.directory = dir.path()});
  ListingFault game({.directory = dir / "Game"});
  for (const auto& [asked, expected] :
       {std::pair{"GAME/GEN.HST", "Game/Gen.hst"}, std::pair{"GAME/MSG.TXT", "Game/Msg.Txt"},
        std::pair{"GAME/dovrane.log", "Game/DOVRANE.LOG"},
        std::pair{"GAME/messpnt.ext", "Game/messpnt.ext"}}) {
    const Found found = look_up.find(resolved(dir, asked), FileOperation::open_write);
    EXPECT_EQ(found.error, std::nullopt) << asked;
    EXPECT_EQ(found.path(), dir / expected);
  }
  EXPECT_EQ(top.listings(), 1);
  EXPECT_EQ(game.listings(), 1);
}

// The kept listing learns of the files that the run creates, so that another spelling of one
// finds it.
TEST(LookUpCost, AFileCreatedAfterTheListingIsFoundByAnotherSpelling) {
  ScratchDir dir;
  dir.write("gx/other", "");
  PathLookUp look_up;
  ListingFault game({.directory = dir / "gx"});
  const Found missing = look_up.find(resolved(dir, "gx/NEW.TXT"), FileOperation::open_write);
  ASSERT_FALSE(missing.exists);
  dir.write("gx/NEW.TXT", "");
  look_up.created(missing);

  const Found found = look_up.find(resolved(dir, "gx/New.Txt"), FileOperation::open_read);
  EXPECT_TRUE(found.exists);
  EXPECT_EQ(found.path(), dir / "gx/NEW.TXT");
  EXPECT_EQ(game.listings(), 1);
}

// The directories found are kept: the first guess of a later path goes through them, and needs
// no look-up at all.
TEST(LookUpCost, TheFirstGuessGoesThroughTheDirectoriesFound) {
  ScratchDir dir;
  dir.write("Top/mid/a", "");
  dir.write("Top/mid/b", "");
  PathLookUp look_up;
  EXPECT_EQ(look_up.first_guess(resolved(dir, "TOP/MID/b")), dir / "TOP/MID/b");
  ASSERT_EQ(look_up.find(resolved(dir, "TOP/MID/a"), FileOperation::open_read).path(),
            dir / "Top/mid/a");
  EXPECT_EQ(look_up.first_guess(resolved(dir, "TOP/MID/b")), dir / "Top/mid/b");
  EXPECT_EQ(look_up.first_guess(resolved(dir, "TOP/other/b")), dir / "Top/other/b");
}

// A guess through a directory not found yet whose spelling has an upper-case letter, as every
// path typed on the command line has, is most likely missing: not worth an open of its own.
TEST(LookUpCost, AGuessThroughAnUpperCaseDirectoryNotFoundYetIsNotWorthAnOpen) {
  ScratchDir dir;
  dir.write("top/mid/f", "");
  dir.write("seed", "");
  PathLookUp look_up;
  // The scratch directory's own path is found first, however it is spelled.
  ASSERT_TRUE(look_up.find(resolved(dir, "seed"), FileOperation::open_read).exists);
  std::string guess;
  EXPECT_TRUE(look_up.first_guess(resolved(dir, "top/mid/f"), guess));
  EXPECT_TRUE(look_up.first_guess(resolved(dir, "top/mid/F.TXT"), guess));
  EXPECT_FALSE(look_up.first_guess(resolved(dir, "TOP/mid/f"), guess));
  EXPECT_FALSE(look_up.first_guess(resolved(dir, "top/Mid/f"), guess));
  ASSERT_TRUE(look_up.find(resolved(dir, "TOP/MID/f"), FileOperation::open_read).exists);
  EXPECT_TRUE(look_up.first_guess(resolved(dir, "TOP/MID/g"), guess));
  EXPECT_EQ(guess, dir / "top/mid/g");
}

// A spelling that an open has just found missing is not looked up again: here the exact one,
// which exists, is passed over for the lower-case one.
TEST(LookUpCost, TheSpellingAnOpenFoundMissingIsNotTriedAgain) {
  ScratchDir dir;
  dir.write("d/MSG.TXT", "");
  dir.write("d/msg.txt", "");
  PathLookUp look_up;
  const ResolvedPath path = resolved(dir, "d/MSG.TXT");
  EXPECT_EQ(look_up.find(path, FileOperation::open_read).path(), dir / "d/MSG.TXT");
  EXPECT_EQ(look_up.find(path, FileOperation::open_read, dir / "d/MSG.TXT").path(),
            dir / "d/msg.txt");
}

// A listing tells which of its names are regular files, so that an open which reads nothing needs
// no stat of them; anything else the listing gave, and any name of a directory not listed, is
// still asked about.
TEST(LookUpCost, AListingTellsWhichNamesAreRegularFiles) {
  ScratchDir dir;
  dir.write("gx/gen.hst", "");
  dir.write("gx/sub/inner", "");
  dir.write("other/plain", "");
  fs::create_symlink("gen.hst", dir / "gx/link");
  PathLookUp look_up;
  ASSERT_FALSE(look_up.find(resolved(dir, "gx/~scratch"), FileOperation::open_read).exists);
  const struct {
    const char* path;
    bool regular;
  } kNames[] = {{"gx/gen.hst", true},  {"gx/link", false},     {"gx/sub", false},
                {"gx/missing", false}, {"other/plain", false}, {"gx/GEN.HST", false}};
  for (const auto& name : kNames)
    EXPECT_EQ(look_up.listed_as_regular_file(dir / name.path), name.regular) << name.path;
}

}  // namespace
}  // namespace dovrane::test
