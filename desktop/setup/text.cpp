/*
 * Converts untrusted bytes to valid UTF-8 and to or from UTF-16LE, cuts and trims text, and reads
 * and replaces files through POSIX calls. One decoder, decode_at, serves lossy_utf8,
 * utf8_to_utf16le and trim, so they agree on where a bad sequence ends. Both file readers open
 * through open_regular_file and pass the descriptor to read_rest, which closes it whether or not
 * the read succeeds. Readers report failure as an empty optional, writers as the operating
 * system's text. The one state kept between calls is the counter that numbers temporary files.
 */
#include "setup/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "mt5_bridge_core/base/text.hpp"

namespace vantorix_desktop::text {

namespace {

using mt5_bridge_core::append_utf8;

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; advances i past it, or past the maximal
// subpart of an invalid sequence (then yields U+FFFD).
char32_t decode_at(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  // These bounds hold for the second byte only; later bytes use 80..BF. E0 and F0 raise the lower
  // bound to shut out overlong forms, ED lowers the upper bound to shut out surrogates, and F4
  // lowers it to stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  size_t k = 1;
  for (; k < len; ++k) {
    if (i + k >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = (k == 1) ? lo : 0x80;
    const unsigned char h = (k == 1) ? hi : 0xBF;
    if (b < l || b > h) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The byte that broke the sequence is not consumed, as it may start a character of its own: E2
  // 82 41 gives U+FFFD for the first two bytes, then "A".
  if (k < len) {
    i += k;
    return kReplacement;
  }
  i += len;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) append_utf8(out, decode_at(bytes, i));
  return out;
}

std::string utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t k) -> char16_t {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  };
  for (size_t k = 0; k < units; ++k) {
    const char16_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 < units) {
        const char16_t v = unit(k + 1);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
          ++k;
          continue;
        }
      }
      // Only the high surrogate is replaced; the unit after it is read on its own in the next
      // round.
      append_utf8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string utf8_to_utf16le(std::string_view text) {
  std::string out;
  // Enough for any input: one byte, valid or not, gives at most two, and a four-byte sequence
  // gives four.
  out.reserve(text.size() * 2);
  auto put = [&](char32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = decode_at(text, i);
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      put(0xD800 + (v >> 10));
      put(0xDC00 + (v & 0x3FF));
    } else {
      // One unit is enough here, since decode_at never returns a surrogate.
      put(cp);
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

// The lines are views into `text`, which must outlive them. "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      // A last line without "\n" keeps a "\r" at its end.
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = nl;
    // The test against `start` keeps the look-back inside this line; a text that begins with "\n"
    // has no byte before it.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t i = b;
    if (!is_white_space(decode_at(s, i))) break;
    b = i;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t i = start;
    const char32_t cp = decode_at(s, i);
    // The decoded character must end exactly at `e`. In "a", 20, 80 the step back stops at the
    // space, which decodes to one byte and leaves the stray 80 uncovered, so nothing is trimmed.
    if (i != e || !is_white_space(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

namespace {
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string os_error_text(int errnum) {
  return fmt::format("{} (os error {})", std::error_code(errnum, std::generic_category()).message(), errnum);
}

namespace {

// The regular file at `p`, opened without blocking, and its size; -1 for
// anything else. A FIFO or a device under a searched name would otherwise
// hold this thread for good (a FIFO's open waits for a writer, its read for
// data).
int open_regular_file(const std::filesystem::path& p, Links links, uint64_t& size) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
  const int fd = ::open(p.c_str(), flags);
  if (fd < 0) return -1;
  struct stat st {};
  // The type is checked on the open descriptor, not the path, so a file swapped in under the same
  // name cannot slip between check and read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

enum class Beyond { Refuse, Stop };

// Reads the rest of `fd` into `out`, at most `max_bytes`: more is a failure
// or is left unread. The size is checked while reading, not only from the
// file's stated size: a file that grows meanwhile, or one of /proc that
// tells no size, must stop at the limit too. Closes `fd`.
bool read_rest(int fd, std::string& out, std::size_t max_bytes, Beyond beyond) {
  char buf[65536];
  bool ok = true;
  // With Refuse the loop goes on at exactly `max_bytes`, because only another read tells end of
  // file from surplus. With a limit of 10, a file of 10 bytes reads 10, then 0, and succeeds; one
  // of 11 fails. With Stop, `want` shrinks to the room left, so the surplus is never read.
  while (out.size() < max_bytes || beyond == Beyond::Refuse) {
    const std::size_t want = beyond == Beyond::Stop ? std::min(sizeof buf, max_bytes - out.size()) : sizeof buf;
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > max_bytes - out.size()) {
      ok = false;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<std::string> read_file_bytes(const std::filesystem::path& p, std::size_t max_bytes, Links links) {
  uint64_t size = 0;
  const int fd = open_regular_file(p, links, size);
  if (fd < 0) return std::nullopt;
  // Spares reading a file already known to be too large; read_rest still enforces the limit for
  // sizes that are misstated or change.
  if (size > max_bytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  if (!read_rest(fd, out, max_bytes, Beyond::Refuse)) return std::nullopt;
  return out;
}

std::optional<FileTail> read_file_tail(const std::filesystem::path& p, std::size_t max_bytes,
                                       std::size_t head_bytes) {
  uint64_t size = 0;
  const int fd = open_regular_file(p, Links::Follow, size);
  if (fd < 0) return std::nullopt;
  FileTail tail;
  if (size > max_bytes) {
    // For 100 bytes and a limit of 30, `from` is 70. A file that fits leaves `head` empty, so its
    // byte-order mark is then found in `bytes`. pread does not move the file position; lseek sets
    // it for read_rest.
    tail.from = size - max_bytes;
    tail.head.resize(head_bytes);
    ssize_t n;
    do n = ::pread(fd, tail.head.data(), head_bytes, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0 || ::lseek(fd, static_cast<off_t>(tail.from), SEEK_SET) < 0) {
      ::close(fd);
      return std::nullopt;
    }
    tail.head.resize(static_cast<size_t>(n));
  }
  if (!read_rest(fd, tail.bytes, max_bytes, Beyond::Stop)) return std::nullopt;
  return tail;
}

mt5_bridge_core::Status write_file_bytes(const std::filesystem::path& p, std::string_view bytes, Readers readers) {
  // The new content goes to a file of its own beside the old one and is
  // renamed over it only once it is whole, so a write that fails part-way
  // (disk full, quota, size limit) leaves the trader's file as it was. A
  // symbolic link in its place is replaced, not written through.
  static std::atomic<unsigned> serial{0};
  const std::filesystem::path folder = p.parent_path();
  const std::string name = fmt::format(".vantorix-{}-{}.tmp", ::getpid(), serial.fetch_add(1));
  // The temporary file must share the target's folder, since rename cannot cross file systems. An
  // empty parent means the current directory.
  const std::filesystem::path temp = folder.empty() ? std::filesystem::path(name) : folder / name;
  const mode_t others_read = readers == Readers::Owner ? S_IRGRP | S_IROTH : 0;
  // O_EXCL makes an existing file or link of that name an error rather than something to
  // overwrite. The mode is narrowed at creation, so an Owner file is never readable by others,
  // even briefly.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644 & ~others_read);
  if (fd < 0) return mt5_bridge_core::err(os_error_text(errno));
  // Takes the error number as an argument because close and unlink may change errno. `still_open`
  // is false once close has been called, as a descriptor must not be closed twice.
  auto fail = [&](int e, bool still_open) {
    if (still_open) ::close(fd);
    ::unlink(temp.c_str());
    return mt5_bridge_core::err(os_error_text(e));
  };
  // A replaced file keeps its permissions.
  struct stat old {};
  // fchmod is not subject to the umask, so the old mode is carried over as it was: 0664 stays 0664
  // with AsBefore and becomes 0620 with Owner.
  if (::stat(p.c_str(), &old) == 0 && S_ISREG(old.st_mode)) (void)::fchmod(fd, old.st_mode & 07777 & ~others_read);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, true);
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file. Delayed write errors also show up here or in close, while the old file
  // is still in place.
  if (::fsync(fd) != 0) return fail(errno, true);
  if (::close(fd) != 0) return fail(errno, false);
  if (::rename(temp.c_str(), p.c_str()) != 0) return fail(errno, false);
  return {};
}

mt5_bridge_core::Status create_dir_all(const std::filesystem::path& p) {
  auto is_dir = [&] {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  if (p.empty() || ::mkdir(p.c_str(), 0777) == 0) return {};
  int e = errno;
  // Parents are made only when mkdir reports one missing, deepest folder first: with only /a
  // present, /a/b/c fails, /a/b is made, then /a/b/c is tried again.
  if (e == ENOENT) {
    const std::filesystem::path parent = p.parent_path();
    if (parent.empty() || parent == p) return mt5_bridge_core::err(os_error_text(e));
    if (auto made = create_dir_all(parent); !made) return made;
    if (::mkdir(p.c_str(), 0777) == 0) return {};
    e = errno;
  }
  // A folder that already exists, or that another process made meanwhile, counts as success. `e`
  // keeps mkdir's error, which the stat in is_dir could overwrite.
  if (is_dir()) return {};
  return mt5_bridge_core::err(os_error_text(e));
}

}  // namespace vantorix_desktop::text
