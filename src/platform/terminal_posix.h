// Terminal services of the POSIX platform.
#pragma once

namespace dovrane {

// The column count of the terminal on `fd`; 80 when it cannot be read or is 0.
int posix_terminal_width(int fd);

// Whether the user's locale (LC_CTYPE) uses UTF-8.
bool posix_locale_is_utf8();

// Pauses about 150 ms, discards pending input, then reads one key press from the terminal on `fd`
// without echo, all bytes of it. The terminal's settings are restored on every way out, a
// SIGINT, SIGQUIT, SIGTERM or SIGHUP during the wait included. A SIGTSTP (Ctrl-Z) restores them
// while the process is stopped; when it is continued the wait goes on as before. Such a signal
// that the process ignores stays ignored. End of input or a read error ends the wait.
void posix_wait_for_key(int fd);

}  // namespace dovrane
