// Dovrane's own screens: the only way in which they reach standard output. The bytes are gathered
// and written at each flush, so that a run writes its screens in a few writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gamedir/context.h"
#include "platform/platform.h"
#include "run/screen.h"

namespace dovrane {

class Console final : public ConsoleOutput {
 public:
  // Display mode when standard output is a terminal (its width), redirected mode otherwise
  // (width 80). Decided once, here.
  explicit Console(Platform& os);

  // The fit rule, then the item's bytes by the byte rules; no line end follows.
  void print(std::string_view item) override;
  // The same as print, then a line end.
  void print_line(std::string_view item) override;
  // One item of `before`, the character and `after`, then a line end. The character takes the
  // columns that a terminal gives it (character_columns) and is shown as shown_character gives
  // it: in display mode in UTF-8 when the terminal takes UTF-8, else as "?" (one column); in
  // redirected mode as its UTF-8 bytes.
  void print_line_with_character(std::string_view before, char32_t character,
                                 std::string_view after) override;
  // Writes what was shown since the last flush to standard output, in one write_stdout call.
  void flush() override;

  bool display_mode() const { return display_.has_value(); }
  int width() const { return display_ ? display_->width() : kRedirectedWidth; }
  int column() const { return display_ ? display_->column() : column_; }

  static constexpr int kRedirectedWidth = 80;

 private:
  // The fit rule for an item of `columns` columns: a line end first when it does not fit.
  void fit(std::size_t columns);
  // The bytes of an item by the byte rules.
  void show_bytes(std::string_view bytes, std::vector<ScreenOp>& ops);
  void show(std::string_view item, bool line_end);
  void redirected_byte(unsigned char byte);

  Platform& os_;
  std::string gathered_;  // shown, not yet written
  std::optional<ScreenRenderer> display_;
  bool utf8_ = false;
  int column_ = 0;  // redirected mode
};

}  // namespace dovrane
