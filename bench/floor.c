/* dovrane-floor: the least that a delivery can cost, for the benchmark to measure Dovrane against.
 *
 *   dovrane-floor GAMEDIR [FILENAME] [/NDT] [/NTS]
 *
 * It does Dovrane's job on a game directory and leaves the same bytes in the same files: it reads
 * the slots from gen.hst and the stamp from nextturn.hst (creating that empty when it is missing),
 * composes the message from the text file (dovrane.txt unless FILENAME is given) by the same
 * reading rules, LF line ends and UTF-8 text included, appends the same block to dovrane.log and
 * queues the same copies and records in mess.ext and messpnt.ext, with the same locks and the same
 * syncs in the same order. What it leaves out is everything that makes Dovrane a program for
 * people: no path rules (GAMEDIR is used as given and the files by their lower-case names), no
 * probes, no screens, no error reports, no limits checked. A failed call ends it with status 1, a
 * character of the message that the players cannot be sent with status 5, and a byte that cannot
 * be encoded with status 5 after the log is written, as Dovrane stops there. It allocates nothing:
 * every buffer is static and sized by the job.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

enum {
  BLOCK = 65536,  /* what one read of the text file takes */
  KEEP = 40,      /* the bytes of a text line that the message takes */
  MAX_LINES = 21, /* the lines of a message */
  SLOTS = 11,     /* the player slots */
  STAMP = 18,     /* the bytes of the turn stamp */
  TAIL = 128,     /* the bytes at the end of the log that are searched for a Ctrl-Z */
  OFFSET = 13,    /* the encoding adds this to every byte */
  CTRL_Z = 0x1A,
  MESSAGE_MAX = MAX_LINES * (KEEP + 1)
};

static const char SEPARATOR[] = "----------------------------------------\r\n";
static const char TITLE[] = "<<< HOST message >>>\r";
static const char STAMP_PREFIX[] = "Turn time stamp ";

_Noreturn static void stop(int status) {
  _exit(status);
}

/* ---- Files in the game directory ---- */

static const char* game_dir;
static char path[PATH_MAX];
static size_t dir_length;
static int dir_fd = -1;

/* The path of `name` in the game directory. */
static const char* in_game(const char* name) {
  size_t length = strlen(name);
  if (dir_length + length >= sizeof path) stop(1);
  memcpy(path + dir_length, name, length + 1);
  return path;
}

/* Opens `name` with `flags`. A missing file is created empty when `created` is given (it is then
 * set to 1), and the directory is synced so that its new entry is on the disk too. */
static int open_in_game(const char* name, int flags, int* created) {
  int fd = open(in_game(name), flags);
  if (fd >= 0 || errno != ENOENT || !created) {
    if (fd < 0) stop(1);
    return fd;
  }
  fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd < 0) stop(1);
  if (dir_fd < 0 && (dir_fd = open(game_dir, O_RDONLY | O_DIRECTORY)) < 0) stop(1);
  if (fsync(dir_fd) != 0) stop(1);
  *created = 1;
  return fd;
}

/* Reads up to `size` bytes at `offset`; what the file does not hold reads as zeros. */
static void read_at(int fd, void* data, size_t size, off_t offset) {
  memset(data, 0, size);
  if (pread(fd, data, size, offset) < 0) stop(1);
}

static void write_at(int fd, const void* data, size_t size, off_t offset) {
  if (size > 0 && pwrite(fd, data, size, offset) != (ssize_t)size) stop(1);
}

static void sync_file(int fd) {
  if (fdatasync(fd) != 0 && errno != EINVAL) stop(1);
}

static int16_t le16(const unsigned char* p) {
  return (int16_t)(uint16_t)(p[0] | p[1] << 8);
}

static int32_t le32(const unsigned char* p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                   (uint32_t)p[3] << 24);
}

static void put_le(unsigned char* p, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = (unsigned char)(value >> (8 * i));
}

/* ---- The text file ----
 *
 * The text is a stream of units: bytes, or END, or REFUSED (a character that the players' screens
 * cannot show). The reading rules work on that stream. Two facts about the whole text are found
 * only when a unit needs them, by a survey from the read position to the end of the text: whether
 * it is UTF-8 (at its first byte above 0x7F) and whether it holds a CR (at its first line end, a
 * LF). Where the message is taken before either question comes up, the rest of the file is never
 * read. */

enum { END = -1, REFUSED = -2, NONE = -3, DROPPED = -4, ELLIPSIS = -5 };
enum { UNDECIDED, RAW, UTF8 };                /* how the bytes are read */
enum { LINES_UNDECIDED, LINES_CR, LINES_LF }; /* what ends a line */

static int text_fd;
static unsigned char buffer[BLOCK];
static size_t filled, next;  /* the bytes in the buffer; the next one to take */
static off_t buffer_at;      /* the file offset of buffer[0] */
static int buffer_ends_text; /* the buffer reaches the end of the text (its Ctrl-Z or the end of
                                the file) */
static int encoding = UNDECIDED, line_ends = LINES_UNDECIDED;
static int holds_cr = -1;   /* whether the text ahead holds a CR; -1 while unknown */
static off_t unlooked = -1; /* where bytes begin that were skipped before the encoding was known */
static off_t quiet_from = -1, quiet_to = -1; /* a stretch of the text without a line end */
static off_t text_end = -1;                  /* the offset where the text ends, once known */
static int peeked = NONE;                    /* a unit taken ahead */
static int dots;                             /* the dots of an ellipsis still to give */

/* Makes `want` bytes available from the read position, as far as the text goes; the bytes
 * available. A read that stops short has met the end of the file; a Ctrl-Z ends the text. */
static size_t available(size_t want) {
  if (filled - next >= want || buffer_ends_text) return filled - next;
  size_t kept = filled - next;
  memmove(buffer, buffer + next, kept);
  buffer_at += (off_t)next;
  next = 0;
  ssize_t got = pread(text_fd, buffer + kept, BLOCK - kept, buffer_at + (off_t)kept);
  if (got < 0) stop(1);
  unsigned char* ctrl_z = memchr(buffer + kept, CTRL_Z, (size_t)got);
  if (ctrl_z) got = ctrl_z - (buffer + kept);
  if (ctrl_z || (size_t)got < BLOCK - kept) buffer_ends_text = 1;
  filled = kept + (size_t)got;
  return filled - next;
}

/* UTF-8 checked across ranges: a sequence that one range cuts off leaves its continuation bytes
 * due, and the range that the next of them must lie in. */
struct utf8_check {
  int due;
  unsigned char low, high;
};

/* The first byte above 0x7F in [p, end), or end. */
static const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (end - p >= 8) {
    uint64_t word;
    memcpy(&word, p, 8);
    word &= 0x8080808080808080u;
    if (word) return p + __builtin_ctzll(word) / 8;
    p += 8;
  }
#endif
  while (p < end && *p < 0x80) ++p;
  return p;
}

/* Takes [p, end) into the check; 0 when the bytes are not UTF-8. A sequence that lies whole in the
 * range is checked in one step, the rest a byte at a time. */
static int check_utf8(struct utf8_check* check, const unsigned char* p, const unsigned char* end) {
  for (;;) {
    for (; check->due && p < end; ++p, --check->due) {
      if (*p < check->low || *p > check->high) return 0;
      check->low = 0x80;
      check->high = 0xBF;
    }
    if ((p = skip_ascii(p, end)) == end) return 1;
    unsigned c = *p++;
    int due;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      due = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      due = 2;
      if (c == 0xE0) low = 0xA0;  /* no overlong form */
      if (c == 0xED) high = 0x9F; /* no surrogate */
    } else if (c >= 0xF0 && c <= 0xF4) {
      due = 3;
      if (c == 0xF0) low = 0x90;  /* no overlong form */
      if (c == 0xF4) high = 0x8F; /* nothing above U+10FFFF */
    } else {
      return 0;
    }
    if (end - p >= due) {
      if (p[0] < low || p[0] > high) return 0;
      for (int i = 1; i < due; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
      p += due;
    } else {
      check->due = due;
      check->low = low;
      check->high = high;
    }
  }
}

/* The first CR or LF in [p, end), or NULL. */
static const unsigned char* line_end_byte(const unsigned char* p, const unsigned char* end) {
  const unsigned char* lf = memchr(p, '\n', (size_t)(end - p));
  const unsigned char* cr = memchr(p, '\r', (size_t)((lf ? lf : end) - p));
  return cr ? cr : lf;
}

/* Looks at the text from `from` to its end: whether it is UTF-8 (when `for_utf8`; it stops at the
 * first byte that shows it is not) and whether it holds a CR (when `for_cr`; without `for_utf8` it
 * stops at the first CR). Sets `holds_cr` where it found out, and `quiet_from` and `quiet_to` to
 * the stretch from `from` on that holds no line end, so that the rest of a long line is not read
 * a second time; returns whether the text is UTF-8. */
static int survey(off_t from, int for_utf8, int for_cr) {
  static unsigned char ahead[BLOCK];
  struct utf8_check check = {0, 0x80, 0xBF};
  int cr = 0, quiet = 1, utf8 = 1, last = 0;
  off_t at = from;
  while (!last && !(for_cr && cr && !for_utf8)) {
    const unsigned char *p, *end;
    if (at >= buffer_at && at < buffer_at + (off_t)filled) {
      /* What the buffer holds is not read again. */
      p = buffer + (at - buffer_at);
      end = buffer + filled;
      last = buffer_ends_text;
    } else if (at == buffer_at + (off_t)filled && buffer_ends_text) {
      last = 1;
      break;
    } else {
      ssize_t got = pread(text_fd, ahead, BLOCK, at);
      if (got < 0) stop(1);
      p = ahead;
      end = ahead + got;
      const unsigned char* ctrl_z = memchr(ahead, CTRL_Z, (size_t)got);
      if (ctrl_z) end = ctrl_z;
      last = ctrl_z || got < BLOCK;
    }
    if (quiet) {
      const unsigned char* line_end = line_end_byte(p, end);
      if (line_end) {
        quiet = 0;
        quiet_to = at + (line_end - p);
      }
    }
    if (for_cr && !cr) cr = memchr(p, '\r', (size_t)(end - p)) != NULL;
    at += end - p;
    if (for_utf8 && !check_utf8(&check, p, end)) {
      utf8 = 0;
      break;
    }
  }
  quiet_from = from;
  if (quiet) quiet_to = at;
  if (last) text_end = at;
  if (for_cr && (cr || last)) holds_cr = cr;
  return utf8 && check.due == 0;
}

/* The code page 437 byte of a character beyond ASCII, DROPPED, ELLIPSIS or REFUSED. */
static int cp437_byte(uint32_t c) {
  static const uint16_t high[] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
      0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
      0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
      0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
      0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
      0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
      0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
      0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
      0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
      0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265};
  for (size_t i = 0; i < sizeof high / sizeof high[0]; ++i)
    if (high[i] == c) return (int)(0x80 + i);
  switch (c) {
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B:
    case 0x2032:
      return '\'';
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x2033:
      return '"';
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2015:
    case 0x2212:
      return '-';
    case 0x2026:
      return ELLIPSIS;
    case 0x00A0:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return ' ';
    case 0x200B:
    case 0x200C:
    case 0x200D:
    case 0x2060:
    case 0xFEFF:
      return DROPPED;
    default:
      return c >= 0x2000 && c <= 0x200A ? ' ' : REFUSED;
  }
}

/* The next unit of the text. */
static int take(void) {
  if (peeked != NONE) {
    int unit = peeked;
    peeked = NONE;
    return unit;
  }
  if (dots) {
    --dots;
    return '.';
  }
  for (;;) {
    if (!available(1)) return END;
    unsigned c = buffer[next];
    if (c < 0x80 || encoding == RAW) {
      ++next;
      return (int)c;
    }
    if (encoding == UNDECIDED) {
      /* Everything taken so far was ASCII; what was skipped has not been looked at. */
      off_t from = unlooked >= 0 ? unlooked : buffer_at + (off_t)next;
      encoding = survey(from, 1, line_ends == LINES_UNDECIDED && holds_cr < 0) ? UTF8 : RAW;
      continue;
    }
    /* UTF-8, checked up to the end of the text: the whole sequence is there. */
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    available(length);
    uint32_t code = c & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) code = code << 6 | (buffer[next + i] & 0x3Fu);
    next += length;
    int unit = cp437_byte(code);
    if (unit == DROPPED) continue;
    if (unit == ELLIPSIS) {
      dots = 2;
      return '.';
    }
    return unit;
  }
}

static int peek(void) {
  if (peeked == NONE) peeked = take();
  return peeked;
}

/* Past the cut the rest of a line is only searched for its end: the read position moves to the
 * next CR or LF (the next LF where lines end in LF), straight over a stretch that the survey found
 * to hold none. */
static void skip_rest_of_line(void) {
  off_t at = buffer_at + (off_t)next;
  if (encoding == UNDECIDED && unlooked < 0) unlooked = at;
  if (quiet_from <= at && at < quiet_to) {
    if (quiet_to <= buffer_at + (off_t)filled) {
      next = (size_t)(quiet_to - buffer_at);
    } else {
      buffer_at = quiet_to;
      filled = next = 0;
      buffer_ends_text = quiet_to == text_end;
    }
  }
  while (available(1)) {
    const unsigned char* stop = line_end_byte(buffer + next, buffer + filled);
    if (stop) {
      next = (size_t)(stop - buffer);
      return;
    }
    next = filled;
  }
}

/* Reads one line by the reading rules; its first KEEP bytes go to `line`; their number. */
static size_t read_line(unsigned char* line) {
  size_t length = 0;
  int after_lf = 0; /* the last unit of this line is a LF */
  for (;;) {
    if (peeked == NONE && !dots) {
      if (length == KEEP && !after_lf) skip_rest_of_line();
      /* Bytes that stand for themselves are taken straight from the buffer. */
      while (length < KEEP && next < filled) {
        unsigned c = buffer[next];
        if (c == '\r' || c == '\n' || c == 0 || (c >= 0x80 && encoding != RAW)) break;
        line[length++] = (unsigned char)c;
        ++next;
        after_lf = 0;
      }
    }
    int unit = take();
    if (unit == END) return length;
    if (unit == REFUSED) {
      if (length < KEEP) stop(5);
      after_lf = 0;
      continue;
    }
    if (unit == 0) { /* NUL is dropped, and parts a LF from a CR */
      after_lf = 0;
      continue;
    }
    if ((unit == '\r' || unit == '\n') && line_ends == LINES_UNDECIDED) {
      /* The first line end decides: a CR, or a LF in a text that holds no CR, ends lines. */
      if (unit == '\n' && holds_cr < 0) survey(buffer_at + (off_t)next, 0, 1);
      line_ends = unit == '\n' && !holds_cr ? LINES_LF : LINES_CR;
    }
    if (unit == '\n' && line_ends == LINES_LF) return length;
    if (unit == '\r' && !after_lf) {
      if (peek() == '\n') take();
      return length;
    }
    if (length < KEEP) line[length++] = (unsigned char)unit;
    after_lf = unit == '\n';
  }
}

/* ---- The job ---- */

static unsigned char message[MESSAGE_MAX];
static size_t message_length;
static unsigned char log_block[MESSAGE_MAX + MAX_LINES + sizeof SEPARATOR];
static size_t log_length;

static void add_line(const void* bytes, size_t length) {
  memcpy(message + message_length, bytes, length);
  memcpy(log_block + log_length, bytes, length);
  message_length += length;
  log_length += length;
  message[message_length++] = '\r';
  log_block[log_length++] = '\r';
  log_block[log_length++] = '\n';
}

int main(int argc, char** argv) {
  const char* text_name = "dovrane.txt";
  int no_title = 0, no_stamp = 0, positional = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcasecmp(argv[i], "/NDT") == 0)
      no_title = 1;
    else if (strcasecmp(argv[i], "/NTS") == 0)
      no_stamp = 1;
    else if (positional++ == 0)
      game_dir = argv[i];
    else
      text_name = argv[i];
  }
  if (!game_dir) stop(2);
  dir_length = strlen(game_dir);
  if (dir_length + 2 >= sizeof path) stop(1);
  memcpy(path, game_dir, dir_length);
  if (dir_length == 0 || path[dir_length - 1] != '/') path[dir_length++] = '/';

  /* The slots and the stamp. */
  unsigned char slot_bytes[2 * SLOTS], stamp[STAMP] = {0};
  read_at(open_in_game("gen.hst", O_RDONLY, NULL), slot_bytes, sizeof slot_bytes, 46);
  int stamp_created = 0;
  int stamp_fd = open_in_game("nextturn.hst", O_RDONLY, &stamp_created);
  if (!stamp_created) read_at(stamp_fd, stamp, sizeof stamp, 0);

  /* The message. */
  text_fd = open_in_game(text_name, O_RDONLY, NULL);
  for (int slot = 1; slot <= MAX_LINES; ++slot) {
    if (peek() == END) break;
    if (slot == 1 && !no_title) {
      add_line(TITLE, sizeof TITLE - 2);
    } else if (slot == 2 && !no_stamp) {
      unsigned char line[sizeof STAMP_PREFIX - 1 + STAMP + 1];
      memcpy(line, STAMP_PREFIX, sizeof STAMP_PREFIX - 1);
      memcpy(line + sizeof STAMP_PREFIX - 1, stamp, 10);
      line[sizeof STAMP_PREFIX - 1 + 10] = ' ';
      memcpy(line + sizeof STAMP_PREFIX - 1 + 11, stamp + 10, 8);
      add_line(line, sizeof line);
    } else {
      unsigned char line[KEEP];
      add_line(line, read_line(line));
    }
  }
  memcpy(log_block + log_length, SEPARATOR, sizeof SEPARATOR - 1);
  log_length += sizeof SEPARATOR - 1;

  /* The log: the block goes where its text ends, at the first Ctrl-Z of its last 128 bytes, and
   * is on the disk before a message file is opened. */
  int log_created = 0;
  int log_fd = open_in_game("dovrane.log", O_RDWR, &log_created);
  if (flock(log_fd, LOCK_EX) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) stop(1);
  off_t log_end = 0;
  if (!log_created && (log_end = lseek(log_fd, 0, SEEK_END)) < 0) stop(1);
  if (log_end > 0) {
    unsigned char tail[TAIL];
    off_t from = log_end > TAIL ? log_end - TAIL : 0;
    read_at(log_fd, tail, (size_t)(log_end - from), from);
    unsigned char* ctrl_z = memchr(tail, CTRL_Z, (size_t)(log_end - from));
    if (ctrl_z) log_end = from + (ctrl_z - tail);
  }
  write_at(log_fd, log_block, log_length, log_end);
  sync_file(log_fd);
  if (close(log_fd) != 0) stop(1);

  /* The encoding. */
  for (size_t i = 0; i < message_length; ++i)
    if (message[i] > 255 - OFFSET) stop(5);
  for (size_t i = 0; i < message_length; ++i) message[i] = (unsigned char)(message[i] + OFFSET);

  /* The delivery, under the lock of messpnt.ext: the copies and the records behind the last
   * record, both on the disk before the count that counts them, and the count on the disk last. */
  int pointers_created = 0, texts_created = 0;
  int pointers = open_in_game("messpnt.ext", O_RDWR, &pointers_created);
  if (flock(pointers, LOCK_EX) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) stop(1);
  int texts = open_in_game("mess.ext", O_RDWR, &texts_created);
  int16_t count = 0;
  int32_t start = 1;
  if (!pointers_created) {
    unsigned char head[2], last[8];
    read_at(pointers, head, sizeof head, 0);
    if ((count = le16(head)) != 0) {
      read_at(pointers, last, sizeof last, (off_t)(count - 1) * 8 + 2);
      start = le32(last + 2) + le16(last + 6);
    }
  }
  static unsigned char copies[SLOTS * MESSAGE_MAX], records[SLOTS * 8];
  size_t recipients = 0;
  for (int slot = 0; slot < SLOTS; ++slot) {
    if (le16(slot_bytes + 2 * slot) == 0) continue;
    unsigned char* record = records + 8 * recipients;
    memcpy(copies + message_length * recipients, message, message_length);
    put_le(record, (uint32_t)(slot + 1), 2);
    put_le(record + 2, (uint32_t)start + (uint32_t)(message_length * recipients), 4);
    put_le(record + 6, (uint32_t)message_length, 2);
    ++recipients;
  }
  write_at(texts, copies, message_length * recipients, (off_t)start - 1);
  write_at(pointers, records, 8 * recipients, (off_t)count * 8 + 2);
  sync_file(texts);
  if (close(texts) != 0) stop(1);
  sync_file(pointers);
  unsigned char new_count[2];
  put_le(new_count, (uint32_t)(uint16_t)(count + (int16_t)recipients), 2);
  write_at(pointers, new_count, sizeof new_count, 0);
  sync_file(pointers);
  stop(0);
}
