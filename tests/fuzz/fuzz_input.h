// What the fuzz targets share: taking a fuzzer's input apart, and stopping on a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace dovrane::fuzz {

// Reads the input front to back; what it lacks reads as zeros, so every input means something.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : bytes_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t byte() {
    if (bytes_.empty()) return 0;
    const auto value = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return value;
  }
  std::uint16_t word() {
    const std::uint8_t low = byte();
    return static_cast<std::uint16_t>(low | byte() << 8);
  }
  // `count` bytes, zeros for those the input lacks.
  std::string bytes(std::size_t count) {
    std::string taken(bytes_.substr(0, count));
    bytes_.remove_prefix(taken.size());
    taken.resize(count, '\0');
    return taken;
  }
  // A length (a word, at most `most`) and then that many bytes, as many as there are.
  std::string sized(std::size_t most) {
    const std::size_t count = word() % (most + 1);
    std::string taken(bytes_.substr(0, count));
    bytes_.remove_prefix(taken.size());
    return taken;
  }
  // Everything that is left.
  std::string rest() {
    std::string taken(bytes_);
    bytes_ = {};
    return taken;
  }

 private:
  std::string_view bytes_;
};

// A finding: says what failed and aborts, so that the fuzzer keeps the input.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace dovrane::fuzz
