// What a typical delivery asks of the system, call by call, as strace shows it: from the first
// call that looks for the game directory to the exit. The run starts inside the game directory,
// so that the sequence does not depend on where the scratch directory lies. Every call here is
// one that the run needs; one more (a stat that an open already answered, a read that only
// confirms an end, a second listing) is a cost that a run from a script pays every time.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/game_files.h"

namespace dovrane::test {
namespace {

// The base name of a path.
std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One line of `strace -y` as "call file": the call by its plain name (openat is "open", a stat of
// a descriptor "fstat", pread64 "pread"), the file by its base name (for an open, the one opened,
// else the one asked for); a write to standard output is "write stdout".
std::string call_of(const std::string& line) {
  static const std::regex call(R"(^(\w+)\((.*)\) += (-?\d+)(<([^>]*)>)?)");
  std::smatch m;
  if (!std::regex_search(line, m, call)) return line;
  std::string name = m[1];
  const std::string args = m[2];
  if (name == "write" && args.rfind("1<", 0) == 0) return "write stdout";
  static const std::regex described(R"(<([^>]*)>)");
  static const std::regex quoted(R"re("([^"]*)")re");
  std::smatch file;
  std::string path;
  if (m[5].matched) {
    path = m[5];
  } else if (name != "openat" && std::regex_search(args, file, described)) {
    path = file[1];
  } else if (std::regex_search(args, file, quoted)) {
    path = file[1];
  }
  if (name == "openat") name = "open";
  if (name == "newfstatat" || name == "statx")
    name = args.find("\"\"") != std::string::npos ? "fstat" : "stat";
  if (name == "pread64") name = "pread";
  if (name == "pwrite64") name = "pwrite";
  if (name == "getdents64") name = "getdents";
  return path.empty() ? name : name + " " + base_name(path);
}

TEST(SystemCalls, OfATypicalDeliveryFromInsideTheGameDirectory) {
  if (strace_binary().empty()) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  write_typical_game(dir);

  Invocation run;
  run.cwd = dir / "game";
  // The calls that touch files; a sanitizer build's own memory calls are left out.
  const TracedRun traced = run_under_strace(
      run,
      {"-qq", "-y", "-e",
       "trace=open,openat,close,read,pread64,write,pwrite64,lseek,stat,lstat,fstat,"
       "newfstatat,statx,getdents64,flock,fcntl,fsync,fdatasync,ioctl,exit_group"},
      dir / "trace");
  ASSERT_EQ(traced.result.exit_status, 0) << traced.result.out;

  std::vector<std::string> calls;
  bool started = false;
  for (const std::string& line : traced.trace) {
    if (line.rfind("exit_group(", 0) == 0) break;
    // The program's own start ends with the question whether standard output is a terminal.
    if (!started) {
      started = line.rfind("ioctl(1", 0) == 0;
      continue;
    }
    // A sanitizer build checks memory by writes to pipes of its own: not the run's calls.
    const std::string call = call_of(line);
    if (call.find(" pipe:[") == std::string::npos) calls.push_back(call);
  }
  if (!started) GTEST_SKIP() << "strace could not trace the run (ptrace is not allowed here?)";

  const std::vector<std::string> expected = {
      // The game directory: the scratch name is missing, so the directory is listed once.
      "open ~dovrane.$$$", "open game", "getdents game", "getdents game", "close game",
      // The probes of gen.hst and of the text file, which the listing showed to be files.
      "open gen.hst", "close gen.hst", "open dovrane.txt", "close dovrane.txt",
      // The slots, the stamp and the text, each read once.
      "open gen.hst", "fstat gen.hst", "pread gen.hst", "close gen.hst",  //
      "open nextturn.hst", "fstat nextturn.hst", "pread nextturn.hst", "close nextturn.hst",
      "open dovrane.txt", "fstat dovrane.txt", "pread dovrane.txt", "close dovrane.txt",
      // The log: its tail read under the lock shows where its text ends.
      "open dovrane.log", "fstat dovrane.log", "flock dovrane.log", "pread dovrane.log",
      "pwrite dovrane.log", "fdatasync dovrane.log", "close dovrane.log",
      // The queue: the count and the last record in one read, the first copy and record alone,
      // the rest in one write each; the copies on the disk, then the records, then the count.
      "open messpnt.ext", "fstat messpnt.ext", "flock messpnt.ext",  //
      "open mess.ext", "fstat mess.ext", "pread messpnt.ext",        //
      "pwrite mess.ext", "pwrite messpnt.ext", "pwrite mess.ext", "pwrite messpnt.ext",
      "fdatasync mess.ext", "close mess.ext", "fdatasync messpnt.ext",  //
      "pwrite messpnt.ext", "fdatasync messpnt.ext", "close messpnt.ext",
      // Everything shown, in one write.
      "write stdout"};
  EXPECT_EQ(calls, expected);
}

}  // namespace
}  // namespace dovrane::test
