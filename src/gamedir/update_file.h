// A game file read and written at byte positions counted from 1, with nothing buffered.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gamedir/context.h"
#include "gamedir/open_file.h"

namespace dovrane {

class UpdateFile {
 public:
  UpdateFile(Context& context, std::unique_ptr<OpenFile> file)
      : context_(&context), file_(std::move(file)) {}

  Access access() const { return file_->access(); }
  std::int64_t position() const { return position_; }

  // Sets the position; it may lie beyond the end. Below 1 is "Bad record number".
  void seek(std::int32_t position, const CallSite& where = CallSite::current());
  // Reads `count` bytes from the position; what lies beyond the end of the file reads as zeros.
  // The position advances by the bytes actually read.
  std::string read_bytes(std::size_t count, const CallSite& where = CallSite::current());
  std::string read_bytes_at(std::int32_t position, std::size_t count,
                            const CallSite& where = CallSite::current());
  // Writes at the position, overwriting and extending, never shortening; zero bytes touch
  // nothing. A write that stores fewer bytes is "Disk full", after the file is closed.
  void write_bytes(std::string_view bytes, const CallSite& where = CallSite::current());
  void write_bytes_at(std::int32_t position, std::string_view bytes,
                      const CallSite& where = CallSite::current());
  // Waits at most ten seconds for the exclusive lock that runs of Dovrane take (one that the
  // game's own programs do not heed), else "Permission denied".
  void lock(const CallSite& where = CallSite::current());
  // Waits until what was written to the file is on the medium.
  void sync(const CallSite& where = CallSite::current());
  void close(const CallSite& where = CallSite::current());

  // write_bytes_at, sync and close, each reporting a failure to the caller instead of ending the
  // run.
  std::optional<ErrorNumber> try_write_bytes_at(std::int32_t position, std::string_view bytes);
  std::optional<ErrorNumber> try_sync();
  std::optional<ErrorNumber> try_close();

 private:
  // Writes at the position and advances it by what was stored.
  std::optional<ErrorNumber> write_here(std::string_view bytes);

  Context* context_;
  std::unique_ptr<OpenFile> file_;
  std::int64_t position_ = 1;
};

// Opens the game file `name` in the game directory for reading and writing, else for writing only,
// else for reading only; a missing file is created empty with the spelling given. A failure ends
// the run.
UpdateFile open_for_update(Context& context, const GameDirectory& directory, std::string_view name,
                           const CallSite& where = CallSite::current());

}  // namespace dovrane
