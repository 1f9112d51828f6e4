// An open game file, owned by the one operation that opened it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gamedir/context.h"
#include "gamedir/game_directory.h"
#include "platform/platform.h"

namespace dovrane {

// Owns a file handle: closed when it goes out of scope, and known to the failure stop, which
// closes it when a run fails while it is open. Bytes handed to write_on_close are held back and
// written when the file is closed, also by the failure stop.
class OpenFile final : public StopClosable {
 public:
  OpenFile(Context& context, OpenResult opened, CodePosition opened_at);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  FileHandle handle() const { return handle_; }
  Access access() const { return access_; }
  // The file's size when it was opened, where the platform learnt it on the way.
  std::optional<std::uint64_t> size_at_open() const { return size_at_open_; }

  // Holds `bytes` back, to be written at byte offset `offset` when the file is closed.
  void write_on_close(std::uint64_t offset, std::string bytes);

  // Writes what is held back and closes the file; a failure ends the run once the file is closed.
  void close(const CallSite& where = CallSite::current());
  // The same, reporting a failure to the caller instead.
  std::optional<ErrorNumber> try_close();

  // Writes what is held back, then waits until what was written to the file is on the medium; a
  // failure ends the run.
  void sync(const CallSite& where = CallSite::current());
  // The same, reporting a failure to the caller instead.
  std::optional<ErrorNumber> try_sync();

  // Waits at most ten seconds for the exclusive lock that runs of Dovrane take (one that the
  // game's own programs do not heed), else "Permission denied".
  void lock(const CallSite& where = CallSite::current());

  std::optional<Failure> close_for_stop() override;

 private:
  // Writes what is held back, closes, and returns the first failure.
  std::optional<ErrorNumber> finish();
  // Writes what is held back; nothing is held any more afterwards, whether or not it fitted.
  std::optional<ErrorNumber> write_held();

  Context& context_;
  FileHandle handle_;
  Access access_;
  std::optional<std::uint64_t> size_at_open_;
  CodePosition opened_at_;
  std::uint64_t held_offset_ = 0;
  std::string held_;
};

struct OpenAttempt {
  std::unique_ptr<OpenFile> file;    // null when the open failed
  std::optional<ErrorNumber> error;  // why it failed
  // The directory holds no entry for the name ("File not found" for that reason alone).
  bool missing = false;
};

// Opens the file `name` (one component, which the path rules check) in the game directory as
// `intent` asks, reporting a failure to the caller.
OpenAttempt try_open(Context& context, const GameDirectory& directory, std::string_view name,
                     OpenIntent intent, const CallSite& where = CallSite::current());

// The same; a failure ends the run.
std::unique_ptr<OpenFile> open_file(Context& context, const GameDirectory& directory,
                                    std::string_view name, OpenIntent intent,
                                    const CallSite& where = CallSite::current());

// Opens `dos_path` ("C:\GAME\NEWS.TXT", "GAME\SUB\X") by the path rules as `intent` asks,
// reporting a failure to the caller. A path that leads into the game directory, or below it, is
// opened from the open directory; any other where it leads.
OpenAttempt try_open_path(Context& context, const GameDirectory& directory,
                          std::string_view dos_path, OpenIntent intent,
                          const CallSite& where = CallSite::current());

}  // namespace dovrane
