#include "platform/posix/terminal/terminal.h"

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/console/cp437.h"
#include "platform/posix/process/signals.h"
#include "platform/posix/process/terminal_rescue.h"

namespace foxtone {
namespace {

constexpr char kEnlargeRequest[] = "Please enlarge the terminal to 80x25";
constexpr std::size_t kReadBytes = 4096;
constexpr int kNoticeRefreshMilliseconds = 1000;
// At most one redraw for resizes in this time: about 60 a second.
constexpr std::chrono::microseconds kResizeFrame{1000000 / 60};

// Standard error as it was before the terminal was taken, for a crash handler to put back.
std::atomic<int> gSavedStderr{-1};

// The terminal given back by a crash handler; the guard does the same when no handler could
// run (SharedTerminalRescue() is prepared while nothing is wrong).
void RunEmergencyReset() {
  if (!RescueTerminal(SharedTerminalRescue())) return;
  const int savedStderr = gSavedStderr.load();
  if (savedStderr >= 0) dup2(savedStderr, STDERR_FILENO);
}

// Appends a terminfo string without its padding marks ($<5>), which only tputs understands.
void AppendCapability(std::string& out, const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return;
  for (const char* p = value; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
}

bool HasCapability(const char* name) {
  const char* value = tigetstr(name);
  return value != nullptr && value != reinterpret_cast<const char*>(-1) && *value != '\0';
}

// Whether the terminal type (TERM) can move the cursor to any place, as the screen needs; a
// type that terminfo does not know is left to newterm to refuse.
bool CanPlaceCursor() {
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return true;
  const bool can = HasCapability("cup");
  del_curterm(cur_term);
  return can;
}

chtype LineForm(LineGlyph line) {
  switch (line) {
    case LineGlyph::kHorizontal:
      return ACS_HLINE;
    case LineGlyph::kVertical:
      return ACS_VLINE;
    case LineGlyph::kUpperLeft:
      return ACS_ULCORNER;
    case LineGlyph::kUpperRight:
      return ACS_URCORNER;
    case LineGlyph::kLowerLeft:
      return ACS_LLCORNER;
    case LineGlyph::kLowerRight:
      return ACS_LRCORNER;
    case LineGlyph::kTeeRight:
      return ACS_LTEE;
    case LineGlyph::kTeeLeft:
      return ACS_RTEE;
    case LineGlyph::kTeeUp:
      return ACS_BTEE;
    case LineGlyph::kTeeDown:
      return ACS_TTEE;
    case LineGlyph::kCross:
      return ACS_PLUS;
    case LineGlyph::kBlock:
      return ACS_BLOCK;
    case LineGlyph::kShade:
      return ACS_CKBOARD;
    case LineGlyph::kDegree:
      return ACS_DEGREE;
    case LineGlyph::kPlusMinus:
      return ACS_PLMINUS;
    case LineGlyph::kBullet:
      return ACS_BULLET;
    case LineGlyph::kArrowLeft:
      return ACS_LARROW;
    case LineGlyph::kArrowRight:
      return ACS_RARROW;
    case LineGlyph::kArrowUp:
      return ACS_UARROW;
    case LineGlyph::kArrowDown:
      return ACS_DARROW;
    case LineGlyph::kDiamond:
      return ACS_DIAMOND;
    case LineGlyph::kPi:
      return ACS_PI;
    case LineGlyph::kLessEqual:
      return ACS_LEQUAL;
    case LineGlyph::kGreaterEqual:
      return ACS_GEQUAL;
    case LineGlyph::kSterling:
      return ACS_STERLING;
    case LineGlyph::kNone:
      break;
  }
  return 0;
}

}  // namespace

struct Terminal::Curses {
  SCREEN* screen = nullptr;
  termios saved{};
  int savedStderr = -1;
  bool unicode = false;
  // The glyph of every byte, plain and in reverse video (the notice).
  cchar_t wide[256];
  cchar_t wideReverse[256];
  chtype narrow[256];
};

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

Terminal::Terminal() : curses_(std::make_unique<Curses>()) {
  if (!isatty(STDIN_FILENO))
    throw std::runtime_error("cannot start: standard input is not a terminal");
  if (!isatty(STDOUT_FILENO))
    throw std::runtime_error("cannot start: standard output is not a terminal");
  // The glyphs need the user's locale; main normally set it already.
  const char* locale = std::setlocale(LC_CTYPE, nullptr);
  if (locale == nullptr || std::strcmp(locale, "C") == 0) std::setlocale(LC_ALL, "");
  curses_->unicode = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  decoder_ = KeyDecoder(curses_->unicode);

  // Our handlers go first, so ncurses installs none of its own.
  InstallSignalHandlers();
  if (tcgetattr(STDIN_FILENO, &curses_->saved) != 0) {
    throw std::runtime_error(std::string("cannot read the terminal modes: ") +
                             std::strerror(errno));
  }
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    throw std::runtime_error("cannot drive the terminal: TERM is not set");
  }
  // Checked before ncurses takes the terminal, so that a refusal leaves it untouched.
  if (!CanPlaceCursor()) {
    throw std::runtime_error(std::string("cannot drive the terminal type '") + term +
                             "': it cannot place the cursor");
  }
  // The window size comes from the terminal itself, not from LINES and COLUMNS.
  use_tioctl(TRUE);
  curses_->screen = newterm(nullptr, stdout, stdin);
  if (curses_->screen == nullptr) {
    throw std::runtime_error(std::string("cannot drive the terminal type '") + term + "'");
  }
  set_term(curses_->screen);
  raw();
  noecho();
  nonl();
  // ncurses must neither wait for nor peek at keys: this class reads them.
  typeahead(-1);
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  curs_set(0);

  for (int byte = 0; byte < 256; ++byte) {
    const auto b = static_cast<std::uint8_t>(byte);
    const wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(b)), L'\0'};
    setcchar(&curses_->wide[byte], text, A_NORMAL, 0, nullptr);
    setcchar(&curses_->wideReverse[byte], text, A_REVERSE, 0, nullptr);
    const AsciiGlyph ascii = Cp437ToAscii(b);
    const chtype line = LineForm(ascii.line);
    curses_->narrow[byte] = line != 0 ? line : static_cast<chtype>(ascii.ascii);
  }

  std::string reset = "\x18";  // cancels a sequence the crash may have cut in half
  AppendCapability(reset, "sgr0");
  AppendCapability(reset, "cnorm");
  AppendCapability(reset, "rmcup");
  AppendCapability(reset, "rmkx");
  if (!HasCapability("rmcup")) reset += "\r\n";
  TerminalRescue& rescue = SharedTerminalRescue();
  reset.resize(std::min(reset.size(), sizeof rescue.bytes));
  std::memcpy(rescue.bytes, reset.data(), reset.size());
  rescue.length = reset.size();
  rescue.saved = curses_->saved;
  static std::once_flag registered;
  std::call_once(registered, [] { AddEmergencyAction(&RunEmergencyReset); });

  std::fflush(stderr);
  curses_->savedStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDERR_FILENO);
    close(null);
  }
  gSavedStderr.store(curses_->savedStderr);
  rescue.armed.store(true);
  active_ = true;

  SetStopHooks([this] { Suspend(); }, [this] { Resume(); });
  TakeResizePending();
  ApplySize();
}

Terminal::~Terminal() { Restore(); }

void Terminal::Restore() {
  if (!active_) return;
  active_ = false;
  SharedTerminalRescue().armed.store(false);
  SetStopHooks({}, {});
  if (!suspended_) endwin();
  delscreen(curses_->screen);
  curses_->screen = nullptr;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &curses_->saved);
  std::fflush(stdout);
  if (curses_->savedStderr >= 0) {
    dup2(curses_->savedStderr, STDERR_FILENO);
    close(curses_->savedStderr);
    curses_->savedStderr = -1;
    gSavedStderr.store(-1);
  }
}

void Terminal::Suspend() {
  if (!active_ || suspended_) return;
  SharedTerminalRescue().armed.store(false);
  endwin();
  tcsetattr(STDIN_FILENO, TCSADRAIN, &curses_->saved);
  suspended_ = true;
}

void Terminal::Resume() {
  if (!active_) return;
  // Also after a plain SIGSTOP, when the shell may have changed the modes under us.
  suspended_ = false;
  reset_prog_mode();
  SharedTerminalRescue().armed.store(true);
  ApplySize();
  Present();
}

void Terminal::ApplySize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resize_term(size.ws_row, size.ws_col);
  }
  // After a resize or a stop nothing on the terminal can be trusted.
  clearok(curscr, TRUE);
  clearFirst_ = true;
  dirty_ = true;
}

void Terminal::Present() {
  if (!active_ || suspended_) return;
  if (TakeResizePending()) resizeWaiting_ = true;
  if (resizeWaiting_) {
    if (const Deadline now = std::chrono::steady_clock::now(); now >= nextResizeAt_) {
      ApplySize();
      resizeWaiting_ = false;
      nextResizeAt_ = now + kResizeFrame;
    }
  }
  if (noticeSource_) {
    if (std::string notice = noticeSource_(); notice != notice_) SetNotice(std::move(notice));
  }
  const int row = screen_.CursorRow();
  const int column = std::min(screen_.CursorColumn(), TextScreen::kColumns);
  if (!dirty_ && screen_.Version() == drawnVersion_ && row == drawnRow_ && column == drawnColumn_ &&
      cursorVisible_ == drawnCursorVisible_) {
    return;
  }
  Draw();
  refresh();
  dirty_ = false;
  drawnVersion_ = screen_.Version();
  drawnRow_ = row;
  drawnColumn_ = column;
  drawnCursorVisible_ = cursorVisible_;
}

void Terminal::Draw() {
  if (clearFirst_) {
    erase();
    clearFirst_ = false;
  }
  if (LINES < TextScreen::kRows || COLS < TextScreen::kColumns) {
    // Everything goes on behind the request; the screen comes back once there is room.
    erase();
    mvaddnstr(0, 0, kEnlargeRequest, COLS);
    curs_set(0);
    clearFirst_ = true;
    return;
  }
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      const std::uint8_t byte = screen_.Cell(row, column);
      if (curses_->unicode) {
        mvadd_wch(row - 1, column - 1, &curses_->wide[byte]);
      } else {
        mvaddch(row - 1, column - 1, curses_->narrow[byte]);
      }
    }
  }
  const std::size_t noticeLength =
      std::min(notice_.size(), static_cast<std::size_t>(TextScreen::kColumns));
  for (std::size_t i = 0; i < noticeLength; ++i) {
    const auto byte = static_cast<std::uint8_t>(notice_[i]);
    const int column = static_cast<int>(i);
    if (curses_->unicode) {
      mvadd_wch(TextScreen::kRows - 1, column, &curses_->wideReverse[byte]);
    } else {
      mvaddch(TextScreen::kRows - 1, column, curses_->narrow[byte] | A_REVERSE);
    }
  }
  move(screen_.CursorRow() - 1, std::min(screen_.CursorColumn(), TextScreen::kColumns) - 1);
  curs_set(cursorVisible_ ? 1 : 0);
}

void Terminal::SetNotice(std::string text) {
  notice_ = std::move(text);
  dirty_ = true;
}

void Terminal::SetNoticeSource(std::function<std::string()> source) {
  noticeSource_ = std::move(source);
  dirty_ = true;
}

void Terminal::SetCursorVisible(bool visible) { cursorVisible_ = visible; }

void Terminal::Bell() {
  if (active_ && !suspended_) beep();
}

void Terminal::ServeInput(short events) {
  if ((events & POLLIN) != 0) {
    ReadInput();
  } else if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    RequestTermination(SIGHUP);
  }
}

void Terminal::ReadInput() {
  char buffer[kReadBytes];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n > 0) {
    // Bytes that come after the escape timeout are no part of a sequence before them.
    ExpireEscape();
    for (std::string& key : decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      keys_.push_back(std::move(key));
    }
    if (decoder_.Pending()) {
      escapeDeadline_ = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(KeyDecoder::kEscapeTimeoutMilliseconds);
    }
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // End of input on a terminal in raw mode: it hung up.
  RequestTermination(SIGHUP);
}

void Terminal::ExpireEscape() {
  if (decoder_.Pending() && std::chrono::steady_clock::now() >= escapeDeadline_) {
    for (std::string& key : decoder_.Timeout()) keys_.push_back(std::move(key));
  }
}

void Terminal::BoundTypeahead() {
  bool dropped = false;
  if (keys_.size() > kTypeaheadKeys) {
    keys_.resize(kTypeaheadKeys);
    dropped = true;
  }
  // A sequence still being read came after the keys that fill the buffer.
  if (keys_.size() == kTypeaheadKeys && decoder_.Pending()) {
    decoder_.Reset();
    dropped = true;
  }
  if (dropped) Bell();
}

void Terminal::BeforeToneWait() {
  Present();
  BoundTypeahead();
}

int Terminal::InputFd() { return STDIN_FILENO; }

void Terminal::ReadDuringToneWait() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, 0) > 0) ServeInput(input.revents);
  BoundTypeahead();
}

std::string Terminal::TakeKey() {
  if (keys_.empty()) return "";
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

std::string Terminal::PollKey() {
  ServePendingSignals();
  Present();
  // Read only when every decoded key was taken. The program polls while it is busy (the tone
  // loop), so what came beyond the typeahead is dropped.
  if (keys_.empty()) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) > 0) ServeInput(input.revents);
    ExpireEscape();
    BoundTypeahead();
  }
  return TakeKey();
}

std::string Terminal::WaitKey() {
  for (;;) {
    ServePendingSignals();
    if (!keys_.empty()) return TakeKey();
    Present();
    const Deadline now = std::chrono::steady_clock::now();
    auto timeout = noticeSource_ ? std::chrono::milliseconds(kNoticeRefreshMilliseconds)
                                 : std::chrono::milliseconds(-1);
    const auto until = [&](Deadline deadline) {
      const auto left = std::max(std::chrono::milliseconds(0),
                                 std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      timeout = timeout.count() < 0 ? left : std::min(timeout, left);
    };
    if (decoder_.Pending()) until(escapeDeadline_);
    // A resize already known waits for its frame; until then further ones need not wake us.
    if (resizeWaiting_) until(nextResizeAt_);
    pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0},
                     {SignalWakeFd(), POLLIN, 0},
                     {resizeWaiting_ ? -1 : ResizeFd(), POLLIN, 0}};
    const int ready = poll(fds, 3, static_cast<int>(timeout.count()));
    if (ready == 0) {
      // The time ran out with no byte waiting (even one that came while we were busy).
      if (decoder_.Pending()) ExpireEscape();
      continue;
    }
    if (ready < 0) continue;  // EINTR: the wake pipe has the signal
    // Someone reads: every key goes in (a paste into an entry is whole).
    ServeInput(fds[0].revents);
  }
}

void Terminal::Pause(int milliseconds) {
  Present();
  const Deadline end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    ServePendingSignals();
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd wake{SignalWakeFd(), POLLIN, 0};
    poll(&wake, 1, static_cast<int>(left.count()));
  }
}

void Terminal::DropTypeahead() {
  tcflush(STDIN_FILENO, TCIFLUSH);
  keys_.clear();
  decoder_.Reset();
}

}  // namespace foxtone
