// Game files in conditions that the system itself sets up: a file-size limit (ulimit -f), symbolic
// links in the place of the files that the run creates, and the two host files held by another
// program (a running program's file, a file under a lease), which the run only reads.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/blackbox.h"
#include "support/case_name.h"
#include "support/game_files.h"
#include "support/screens.h"

namespace dovrane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The game of most cases is write_abc_game's: AB and C with /NDT /NTS, a copy of 5 bytes, for
// slots 1 and 3. One copy for slot 2 is queued already.

Invocation sending(const ScratchDir& dir, std::vector<std::string> switches = {"/NDT", "/NTS"}) {
  Invocation run;
  run.args = {dos_path(dir, "game")};
  run.args.insert(run.args.end(), switches.begin(), switches.end());
  return run;
}

bool is_symlink(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// ---- A file-size limit: the write that passes it fails with EFBIG, "Disk full" ----

constexpr std::uint64_t kLimit = 4096;

struct LimitCase {
  const char* name;
  std::string old_log;
  std::string old_texts;  // one queued copy for slot 2, of this length
  std::string log_after;
  std::string texts_after;
};

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, StopsWith61AndAReportAndTheNextRunDelivers) {
  const LimitCase& c = GetParam();
  ScratchDir dir;
  write_abc_game(dir);
  dir.write("game/dovrane.log", c.old_log);
  dir.write("game/mess.ext", c.old_texts);
  const auto old_length = static_cast<int>(c.old_texts.size());
  const std::string old_pointers = le16(1) + record(2, 1, old_length);
  dir.write("game/messpnt.ext", old_pointers);
  Invocation run = sending(dir);
  run.file_size_limit = kLimit;

  RunResult limited = run_binary(run);

  EXPECT_EQ(limited.signal, 0);
  EXPECT_EQ(limited.exit_status, 61);
  // The log's block is written once the whole message has been shown.
  EXPECT_EQ(masked(limited.out), kBanner + kAbcEcho + masked_report("Disk full"));
  EXPECT_EQ(dir.read("game/dovrane.log"), c.log_after);
  EXPECT_EQ(dir.read("game/messpnt.ext"), old_pointers);
  EXPECT_EQ(dir.read("game/mess.ext"), c.texts_after);

  run.file_size_limit.reset();
  RunResult next = run_binary(run);

  EXPECT_EQ(next.exit_status, 0);
  EXPECT_EQ(next.out, kBanner + kAbcEcho);
  EXPECT_EQ(dir.read("game/messpnt.ext"), le16(3) + old_pointers.substr(2) +
                                              record(1, old_length + 1, 5) +
                                              record(3, old_length + 6, 5));
  EXPECT_EQ(dir.read("game/mess.ext"), c.old_texts + kAbcCopy + kAbcCopy);
  EXPECT_EQ(dir.read("game/dovrane.log"), c.log_after + kAbcBlock);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FileSizeLimit,
    ::testing::Values(
        // 3 bytes of the first copy fit under the limit; the count is not touched.
        LimitCase{"TextStoreReachesIt", kEarlierLog, std::string(kLimit - 3, 'q'),
                  kEarlierLog + kAbcBlock, std::string(kLimit - 3, 'q') + kAbcCopy.substr(0, 3)},
        // 10 bytes of the block fit; no message file is touched.
        LimitCase{"LogReachesIt", std::string(kLimit - 10, 'l'), kAbcCopy,
                  std::string(kLimit - 10, 'l') + kAbcBlock.substr(0, 10), kAbcCopy}),
    case_name);

// ---- Links in the place of the files that a run opens for writing ----

// A file that the run opens with write access (nextturn.hst for update, the log and both message
// files) must be a regular file with one name: through a symbolic link, dangling or to a file
// outside the game directory, or a second hard link, nothing outside is ever written.
enum class Link { dangling, symbolic, hard };

struct LinkCase {
  std::string name;
  std::string file;  // the game file that is a link
  Link link;
  std::string out;  // standard output, reports masked
};

class LinkedFile : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkedFile, IsRefusedAndNothingOutsideIsWritten) {
  const LinkCase& c = GetParam();
  ScratchDir dir;
  write_abc_game(dir);
  dir.mkdir("elsewhere");
  const std::string inside = dir / ("game/" + c.file);
  const std::string outside = dir / ("elsewhere/" + c.file);
  const std::string bytes = dir.read("game/" + c.file);
  if (c.link != Link::dangling) dir.write("elsewhere/" + c.file, bytes);
  ASSERT_EQ(::unlink(inside.c_str()), 0);
  if (c.link == Link::hard) {
    ASSERT_EQ(::link(outside.c_str(), inside.c_str()), 0) << std::strerror(errno);
  } else {
    ASSERT_EQ(::symlink(("../elsewhere/" + c.file).c_str(), inside.c_str()), 0)
        << std::strerror(errno);
  }

  RunResult result = run_binary(sending(dir));

  EXPECT_EQ(result.exit_status, 75);
  EXPECT_EQ(masked(result.out), c.out);
  EXPECT_EQ(is_symlink(inside), c.link != Link::hard);
  if (c.link == Link::dangling) {
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  } else {
    EXPECT_EQ(dir.read("elsewhere/" + c.file), bytes);
  }
  // The log is written before the message files are opened; nothing is queued.
  const bool logged = c.file == "messpnt.ext" || c.file == "mess.ext";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"game/dovrane.log", logged ? kEarlierLog + kAbcBlock : kEarlierLog},
      {"game/messpnt.ext", kAbcQueued},
      {"game/mess.ext", kAbcCopy},
      {"game/nextturn.hst", kFixtureStamp},
  };
  for (const auto& [path, want] : expected) {
    if (path == "game/" + c.file && c.link == Link::dangling) continue;
    EXPECT_EQ(dir.read(path), want) << path;
  }
}

const std::string kAccessError = masked_report("Path/File access error");

std::vector<LinkCase> link_cases() {
  std::vector<LinkCase> cases;
  const std::pair<Link, const char*> kinds[] = {
      {Link::dangling, "Dangling"}, {Link::symbolic, "SymbolicLinkOut"}, {Link::hard, "HardLink"}};
  const std::pair<std::string, std::string> files[] = {
      {"nextturn.hst", kBanner + kAccessError},
      {"dovrane.log", kBanner + "\r\n" + kAccessError},
      {"messpnt.ext", kBanner + kAbcEcho + kAccessError},
      {"mess.ext", kBanner + kAbcEcho + kAccessError}};
  for (const auto& [link, kind] : kinds) {
    for (const auto& [file, out] : files)
      cases.push_back({std::string(kind) + "_" + file.substr(0, file.find('.')), file, link, out});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedFile, ::testing::ValuesIn(link_cases()), case_name);

// ---- gen.hst or nextturn.hst held by another program: read with read-only access ----

// Another program that holds a game file until it is released.
class Holder {
 public:
  virtual ~Holder() = default;
  // Why the file cannot be held here, if it cannot.
  virtual std::optional<std::string> hold(const std::string& path) = 0;
};

// The file is a program, running.
class RunningProgram final : public Holder {
 public:
  std::optional<std::string> hold(const std::string& path) override {
    if (::chmod(path.c_str(), 0755) != 0) return std::string("chmod: ") + std::strerror(errno);
    pid_ = ::fork();
    if (pid_ < 0) return std::string("fork: ") + std::strerror(errno);
    if (pid_ == 0) {
      ::execl(path.c_str(), "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Running once the system refuses to open it for writing.
    for (int tries = 0; tries < 500; ++tries) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return "a program in the scratch directory cannot run here (a noexec mount?)";
      }
      const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && errno == ETXTBSY) return std::nullopt;
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(10ms);
    }
    return "the system lets a running program's file be opened for writing";
  }

  ~RunningProgram() override {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// The file is under a read lease that this process holds: another program's open for writing
// fails with EAGAIN (it does not wait, the open being non-blocking).
class Lease final : public Holder {
 public:
  std::optional<std::string> hold(const std::string& path) override {
    // Breaking the lease signals its holder, which would end this process by default.
    old_sigio_ = ::signal(SIGIO, SIG_IGN);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return std::string("open: ") + std::strerror(errno);
    if (::fcntl(fd_, F_SETLEASE, F_RDLCK) != 0)
      return std::string("no lease on this file system: ") + std::strerror(errno);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ::_exit(fd < 0 && errno == EAGAIN ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return "the lease does not refuse another program's open for writing";
    return std::nullopt;
  }

  ~Lease() override {
    if (fd_ >= 0) {
      ::fcntl(fd_, F_SETLEASE, F_UNLCK);
      ::close(fd_);
    }
    ::signal(SIGIO, old_sigio_);
  }

 private:
  int fd_ = -1;
  sighandler_t old_sigio_ = SIG_DFL;
};

struct HeldCase {
  const char* name;
  std::string file;  // gen.hst or nextturn.hst
  bool running;      // a running program's file, else a file under a lease
};

class HeldHostFile : public ::testing::TestWithParam<HeldCase> {};

// The held file is a copy of a program, so that it can run; its bytes are the host data: the
// words at offset 46 say which slots are in use, the first 18 bytes are the stamp.
TEST_P(HeldHostFile, IsReadWithReadOnlyAccessAndTheMessageIsDelivered) {
  const HeldCase& c = GetParam();
  ScratchDir dir;
  write_abc_game(dir);
  const std::string program = fs::canonical("/bin/sleep").string();
  fs::copy_file(program, dir / ("game/" + c.file), fs::copy_options::overwrite_existing);
  const std::string held = dir.read("game/" + c.file);
  ASSERT_GE(held.size(), 68u);

  std::unique_ptr<Holder> holder;
  if (c.running) {
    holder = std::make_unique<RunningProgram>();
  } else {
    holder = std::make_unique<Lease>();
  }
  if (auto why_not = holder->hold(dir / ("game/" + c.file))) GTEST_SKIP() << *why_not;

  // The stamp line stands second after /NDT.
  RunResult result = run_binary(sending(dir, {"/NDT"}));
  holder.reset();

  const std::string stamp = c.file == "nextturn.hst" ? held.substr(0, 18) : kFixtureStamp;
  const std::string stamp_line =
      "Turn time stamp " + stamp.substr(0, 10) + " " + stamp.substr(10, 8) + "\r";
  const std::string message = "AB\r" + stamp_line + "C\r";
  std::vector<int> slots = {1, 0, 1};
  if (c.file == "gen.hst") {
    slots.clear();
    for (std::size_t at = 46; at < 68; at += 2)
      slots.push_back(static_cast<unsigned char>(held[at]) |
                      static_cast<unsigned char>(held[at + 1]) << 8);
  }
  std::string pointers;
  std::string texts = kAbcCopy;
  int count = 1;
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    if (slots[slot] == 0) continue;
    pointers += record(static_cast<int>(slot + 1), static_cast<long>(texts.size() + 1),
                       static_cast<int>(message.size()));
    texts += encoded(message);
    ++count;
  }
  EXPECT_GT(count, 1) << "the held file must put slots in use";
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, kBanner + "\r\n" + echoed(message) + "\r\n");
  EXPECT_EQ(dir.read("game/dovrane.log"),
            kEarlierLog + "AB\r\n" + stamp_line + "\nC\r\n" + kSeparator);
  EXPECT_EQ(dir.read("game/messpnt.ext"), le16(count) + kAbcQueued.substr(2) + pointers);
  EXPECT_EQ(dir.read("game/mess.ext"), texts);
  EXPECT_EQ(dir.read("game/" + c.file), held);
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldHostFile,
                         ::testing::Values(HeldCase{"RunningGenHst", "gen.hst", true},
                                           HeldCase{"RunningNextturnHst", "nextturn.hst", true},
                                           HeldCase{"LeasedGenHst", "gen.hst", false},
                                           HeldCase{"LeasedNextturnHst", "nextturn.hst", false}),
                         case_name);

}  // namespace
}  // namespace dovrane::test
