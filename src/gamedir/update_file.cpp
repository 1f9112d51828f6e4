/*
 * Reads and writes a game file straight through the operating system layer, at a position that
 * callers count from 1. A plain read or write starts at the current position and moves it on by
 * the bytes transferred; the _at forms set it first, so they also change where the next plain call
 * starts. Read and write failures go to the context with the caller's call site, while the try_
 * methods return theirs.
 */
#include "gamedir/update_file.h"

namespace dovrane {

UpdateFile open_for_update(Context& context, const GameDirectory& directory, std::string_view name,
                           const CallSite& where) {
  return UpdateFile(context, open_file(context, directory, name, OpenIntent::update, where));
}

void UpdateFile::seek(std::int32_t position, const CallSite& where) {
  if (position < 1) context_->fail(ErrorNumber::bad_record_number, where);
  position_ = position;
}

std::string UpdateFile::read_bytes(std::size_t count, const CallSite& where) {
  // The zero fill is what a short read leaves behind: asking for 8 bytes with 3 left gives 8
  // bytes, the last 5 zero, and moves the position by 3.
  std::string bytes(count, '\0');
  IoResult read = context_->os.read_at(file_->handle(), static_cast<std::uint64_t>(position_ - 1),
                                       bytes.data(), count);
  if (read.error) context_->fail(*read.error, where);
  position_ += static_cast<std::int64_t>(read.count);
  return bytes;
}

std::string UpdateFile::read_bytes_at(std::int32_t position, std::size_t count,
                                      const CallSite& where) {
  seek(position, where);
  return read_bytes(count, where);
}

std::optional<ErrorNumber> UpdateFile::write_here(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  IoResult written = context_->os.write_at(
      file_->handle(), static_cast<std::uint64_t>(position_ - 1), bytes.data(), bytes.size());
  // Added before the error is returned, so after a partial write the position stands behind the
  // bytes stored.
  position_ += static_cast<std::int64_t>(written.count);
  return written.error;
}

void UpdateFile::write_bytes(std::string_view bytes, const CallSite& where) {
  // The stop closes the file right after its report ("Disk full" included), so a failure to
  // close follows as a report of its own instead of hiding the write's failure.
  if (auto failure = write_here(bytes)) context_->fail(*failure, where);
}

void UpdateFile::write_bytes_at(std::int32_t position, std::string_view bytes,
                                const CallSite& where) {
  seek(position, where);
  write_bytes(bytes, where);
}

void UpdateFile::lock(const CallSite& where) {
  file_->lock(where);
}

void UpdateFile::sync(const CallSite& where) {
  file_->sync(where);
}

void UpdateFile::close(const CallSite& where) {
  file_->close(where);
}

std::optional<ErrorNumber> UpdateFile::try_write_bytes_at(std::int32_t position,
                                                          std::string_view bytes) {
  // Checked here and not by seek, which would hand the failure to the context instead of the
  // caller.
  if (position < 1) return ErrorNumber::bad_record_number;
  position_ = position;
  return write_here(bytes);
}

std::optional<ErrorNumber> UpdateFile::try_sync() {
  return file_->try_sync();
}

std::optional<ErrorNumber> UpdateFile::try_close() {
  return file_->try_close();
}

}  // namespace dovrane
