#include "platform/posix/keying/hamlib_ptt.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <hamlib/rig.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/posix/keying/ptt_emergency.h"
#include "platform/posix/process/quiet_thread.h"
#include "platform/posix/process/signals.h"

namespace foxtone {
namespace {

// Hamlib is loaded when a rig is first wanted, not at every start: with the libraries it pulls
// in, linking it took most of the time to the first screen.
struct Hamlib {
#define FOXTONE_HAMLIB_FUNCTIONS(X) \
  X(rig_set_debug_callback)         \
  X(rig_set_debug)                  \
  X(rigerror2)                      \
  X(rig_load_all_backends)          \
  X(rig_list_foreach)               \
  X(rig_init)                       \
  X(rig_cleanup)                    \
  X(rig_open)                       \
  X(rig_close)                      \
  X(rig_set_ptt)                    \
  X(rig_get_ptt)                    \
  X(rig_set_conf)                   \
  X(rig_token_lookup)               \
  X(rig_set_cache_timeout_ms)
#define FOXTONE_HAMLIB_POINTER(name) decltype(&::name) name = nullptr;
  FOXTONE_HAMLIB_FUNCTIONS(FOXTONE_HAMLIB_POINTER)
#undef FOXTONE_HAMLIB_POINTER
  std::string error;  // why it could not be loaded; empty when it was
};

Hamlib LoadHamlib() {
  Hamlib lib;
  void* handle = dlopen(FOXTONE_HAMLIB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    lib.error =
        std::string("cannot load Hamlib: ") + (why != nullptr ? why : FOXTONE_HAMLIB_LIBRARY);
    return lib;
  }
#define FOXTONE_HAMLIB_SYMBOL(name)                                             \
  lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));         \
  if (lib.name == nullptr && lib.error.empty()) {                               \
    lib.error = "cannot load Hamlib: " FOXTONE_HAMLIB_LIBRARY " has no " #name; \
  }
  FOXTONE_HAMLIB_FUNCTIONS(FOXTONE_HAMLIB_SYMBOL)
#undef FOXTONE_HAMLIB_SYMBOL
  return lib;  // the library stays loaded to the end
}

// The library, loaded on the first call; throws RigError when it cannot be.
const Hamlib& TheHamlib() {
  // Never destroyed: an open given up on may still be in Hamlib as the process exits.
  static const Hamlib& lib = *new Hamlib(LoadHamlib());
  if (!lib.error.empty()) throw RigError(lib.error);
  return lib;
}

// Hamlib says what went wrong only in its debug messages; the last error among them is kept
// for the reason. Nothing reaches stderr.
std::mutex& gMessageMutex = *new std::mutex;  // never destroyed, as the library above
std::string& gLastMessage = *new std::string;

int KeepErrors(enum rig_debug_level_e level, rig_ptr_t, const char* format, va_list arguments) {
  if (level > RIG_DEBUG_ERR) return 0;
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string message = text;
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) {
    message.pop_back();
  }
  std::lock_guard lock(gMessageMutex);
  gLastMessage = std::move(message);
  return 0;
}

void QuietHamlib() {
  // Loaded first: an exception thrown across call_once's pthread_once aborts the process.
  const Hamlib& lib = TheHamlib();
  static std::once_flag once;
  std::call_once(once, [&lib] {
    lib.rig_set_debug_callback(&KeepErrors, nullptr);
    lib.rig_set_debug(RIG_DEBUG_ERR);
  });
}

void ForgetMessage() {
  std::lock_guard lock(gMessageMutex);
  gLastMessage.clear();
}

std::string Trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Hamlib's word for the status, with its last error message when it gave one.
std::string Reason(int status) {
  std::string reason = Trimmed(TheHamlib().rigerror2(status));
  std::lock_guard lock(gMessageMutex);
  if (!gLastMessage.empty()) reason += ": " + gLastMessage;
  return reason;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

struct ModelSearch {
  std::string wanted;
  std::vector<const rig_caps*> found;
};

int MatchModel(const rig_caps* caps, rig_ptr_t data) {
  auto& search = *static_cast<ModelSearch*>(data);
  const std::string model = Lower(caps->model_name);
  const std::string both = Lower(std::string(caps->mfg_name) + " " + caps->model_name);
  if (model == search.wanted || both == search.wanted) search.found.push_back(caps);
  return 1;  // go on
}

// A model number, or a model name as `rigctl --list` shows it (alone or after the maker's).
rig_model_t ResolveModel(const std::string& model) {
  if (model.empty()) return RIG_MODEL_DUMMY;
  if (std::all_of(model.begin(), model.end(), [](unsigned char c) { return std::isdigit(c); })) {
    // Hamlib's numbers are ints at its command line; one beyond them names no rig, and cut to
    // rig_model_t's 32 bits it would name another.
    std::uint64_t number = 0;
    for (const char c : model) {
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
      if (number > kMostRigModel) break;
    }
    if (number == 0 || number > kMostRigModel) {
      throw RigError("no Hamlib rig model " + model + " (rigctl --list lists them)");
    }
    return static_cast<rig_model_t>(number);
  }
  TheHamlib().rig_load_all_backends();
  ModelSearch search{Lower(model), {}};
  TheHamlib().rig_list_foreach(&MatchModel, &search);
  if (search.found.size() == 1) return search.found.front()->rig_model;
  if (search.found.empty()) {
    throw RigError("no Hamlib rig model '" + model + "' (rigctl --list lists them)");
  }
  std::string which;
  for (const rig_caps* caps : search.found) {
    which += (which.empty() ? "" : ", ") + std::to_string(caps->rig_model);
  }
  throw RigError("the rig model '" + model + "' is ambiguous: " + which);
}

const char* HamlibPttType(const std::string& type) {
  if (type == "cat") return "RIG";
  if (type == "rts") return "RTS";
  if (type == "dtr") return "DTR";
  if (type == "cm108") return "CM108";
  if (type == "gpio") return "GPIO";
  return "None";
}

class HamlibPtt : public PttLine {
 public:
  HamlibPtt(RIG* rig, std::string what) : rig_(rig), what_(std::move(what)) {}
  ~HamlibPtt() override {
    Close();
    TheHamlib().rig_cleanup(rig_);
  }
  HamlibPtt(const HamlibPtt&) = delete;
  HamlibPtt& operator=(const HamlibPtt&) = delete;

  std::string Open() override {
    if (open_) return "";
    ForgetMessage();
    const int status = TheHamlib().rig_open(rig_);
    if (status != RIG_OK) return Reason(status);
    open_ = true;
    ArmEmergency();
    return "";
  }

  std::string Set(bool keyed) override {
    if (!open_) return "not open";
    ForgetMessage();
    const int status =
        TheHamlib().rig_set_ptt(rig_, RIG_VFO_CURR, keyed ? RIG_PTT_ON : RIG_PTT_OFF);
    if (status == RIG_OK) return "";
    // rigctld refuses the PTT command of a rig it keys no PTT for, Hamlib's dummy rig among
    // them unless told -P RIG, and Hamlib's word alone does not say so.
    if (status == -RIG_EINVAL && rig_->caps->rig_model == RIG_MODEL_NETRIGCTL) {
      return Reason(status) +
             " (the rig behind rigctld may have no PTT; Hamlib's dummy rig needs rigctld -m 1 "
             "-P RIG)";
    }
    return Reason(status);
  }

  std::string Read(bool& keyed) override {
    if (!open_) return "not open";
    ForgetMessage();
    ptt_t ptt = RIG_PTT_OFF;
    const int status = TheHamlib().rig_get_ptt(rig_, RIG_VFO_CURR, &ptt);
    if (status == -RIG_ENAVAIL || status == -RIG_ENIMPL) return "";
    if (status != RIG_OK) return Reason(status);
    keyed = ptt != RIG_PTT_OFF;
    return "";
  }

  void Close() override {
    if (!open_) return;
    DisarmEmergencyUnkey();
    TheHamlib().rig_close(rig_);
    open_ = false;
  }

  std::string What() const override { return what_; }

 private:
  // What a crash handler can do for this rig, and the kernel's part for a serial line.
  void ArmEmergency() {
    const rig_state& state = rig_->state;
    EmergencyUnkey unkey;
    switch (state.pttport.type.ptt) {
      case RIG_PTT_SERIAL_RTS:
      case RIG_PTT_SERIAL_DTR: {
        unkey.kind = EmergencyUnkey::Kind::SerialLines;
        unkey.fd = state.pttport.fd >= 0 ? state.pttport.fd : state.rigport.fd;
        unkey.value = state.pttport.type.ptt == RIG_PTT_SERIAL_RTS ? TIOCM_RTS : TIOCM_DTR;
        // The kernel drops RTS and DTR when the last descriptor closes, as on kill -9.
        termios modes{};
        if (unkey.fd >= 0 && tcgetattr(unkey.fd, &modes) == 0) {
          modes.c_cflag |= HUPCL;
          tcsetattr(unkey.fd, TCSANOW, &modes);
        }
        break;
      }
      case RIG_PTT_RIG:
      case RIG_PTT_RIG_MICDATA:
        if (rig_->caps->rig_model == RIG_MODEL_NETRIGCTL) {
          unkey.kind = EmergencyUnkey::Kind::RigctldLine;
          unkey.fd = state.rigport.fd;
        }
        break;
      case RIG_PTT_GPIO:
      case RIG_PTT_GPION:
        unkey.kind = EmergencyUnkey::Kind::GpioValue;
        unkey.fd = state.pttport.fd;
        unkey.value = state.pttport.type.ptt == RIG_PTT_GPIO ? '0' : '1';
        break;
      case RIG_PTT_CM108:
        unkey.kind = EmergencyUnkey::Kind::Cm108Report;
        unkey.fd = state.pttport.fd;
        unkey.value = state.pttport.parm.cm108.ptt_bitnum;
        break;
      default:
        break;
    }
    if (unkey.kind != EmergencyUnkey::Kind::None && unkey.fd >= 0) ArmEmergencyUnkey(unkey);
  }

  RIG* rig_;
  std::string what_;
  bool open_ = false;
};

// How long a rigctld may take to answer one command. Hamlib's own 10 s for each answer (and an
// open asks twice) left a rigctld that hangs untold, and the rig keyed, for as long. A working
// rigctld answers as fast as its rig does, well within this; running out costs a reopen.
constexpr int kRigctldAnswerMs = 2000;

void Configure(RIG* rig, const char* name, const std::string& value, const std::string& what) {
  ForgetMessage();
  const int status =
      TheHamlib().rig_set_conf(rig, TheHamlib().rig_token_lookup(rig, name), value.c_str());
  if (status != RIG_OK) {
    throw RigError("cannot set " + std::string(name) + " '" + value + "' of " + what + ": " +
                   Reason(status));
  }
}

std::string Described(const RigOptions& options) {
  return options.model.empty()
             ? "the PTT line " + options.pttPort
             : "the rig " + options.model + (options.port.empty() ? "" : " on " + options.port);
}

// What the opening thread hands back. Shared with it, so that a wait given up on leaves it
// nothing dangling: the last one out closes the descriptors (and the line, if it came late).
struct PendingOpen {
  PendingOpen() {
    if (pipe2(doneFds, O_CLOEXEC | O_NONBLOCK) != 0) doneFds[0] = doneFds[1] = -1;
  }
  ~PendingOpen() {
    for (const int fd : doneFds) {
      if (fd >= 0) close(fd);
    }
  }
  PendingOpen(const PendingOpen&) = delete;
  PendingOpen& operator=(const PendingOpen&) = delete;

  int doneFds[2] = {-1, -1};  // readable once the open is done
  std::mutex mutex;
  std::unique_ptr<PttLine> line;
  std::exception_ptr error;
};

std::string SecondsText(std::chrono::milliseconds bound) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(bound.count()) / 1000.0);
  return text;
}

}  // namespace

std::unique_ptr<PttLine> OpenRigWithin(const RigOptions& options, std::chrono::milliseconds bound) {
  const std::string what = Described(options);
  const auto pending = std::make_shared<PendingOpen>();
  if (pending->doneFds[0] < 0) {
    throw RigError("cannot open " + what + ": pipe2: " + std::strerror(errno));
  }
  try {
    StartQuietThread([pending, options] {
      std::unique_ptr<PttLine> line;
      std::exception_ptr error;
      try {
        line = OpenRig(options);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(pending->mutex);
        pending->line = std::move(line);
        pending->error = error;
      }
      const char byte = 1;
      [[maybe_unused]] const ssize_t written = write(pending->doneFds[1], &byte, 1);
    }).detach();
  } catch (const std::system_error& error) {
    throw RigError("cannot open " + what + ": pthread_create: " + error.code().message());
  }

  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fds[2] = {{pending->doneFds[0], POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno != EINTR) {
      throw RigError("cannot open " + what + ": poll: " + std::strerror(errno));
    }
    ServePendingSignals();
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw RigError("cannot open " + what + ": it did not answer within " + SecondsText(bound));
    }
  }
  std::lock_guard lock(pending->mutex);
  if (pending->error) std::rethrow_exception(pending->error);
  return std::move(pending->line);
}

void PreloadRigLibrary() {
  try {
    TheHamlib();
  } catch (const RigError&) {
    // OpenRig says why.
  }
}

std::unique_ptr<PttLine> OpenRig(const RigOptions& options) {
  QuietHamlib();
  const rig_model_t model = ResolveModel(options.model);
  const std::string what = Described(options);
  ForgetMessage();
  RIG* rig = TheHamlib().rig_init(model);
  if (rig == nullptr) {
    throw RigError("no Hamlib rig model " + std::to_string(model) + " (rigctl --list lists them)");
  }
  auto line = std::make_unique<HamlibPtt>(rig, what);
  if (!options.port.empty()) Configure(rig, "rig_pathname", options.port, what);
  Configure(rig, "ptt_type", HamlibPttType(options.pttType), what);
  if (!options.pttPort.empty()) Configure(rig, "ptt_pathname", options.pttPort, what);
  if (model == RIG_MODEL_NETRIGCTL) {
    Configure(rig, "timeout", std::to_string(kRigctldAnswerMs), what);
  }
  // The state read back comes from the rig, not from what was last set.
  TheHamlib().rig_set_cache_timeout_ms(rig, HAMLIB_CACHE_ALL, 0);
  if (std::string reason = line->Open(); !reason.empty()) {
    throw RigError("cannot open " + what + ": " + reason);
  }
  if (std::string reason = line->Set(false); !reason.empty()) {
    throw RigError("cannot unkey " + what + ": " + reason);
  }
  return line;
}

std::vector<ExclusivePlace> RigPlaces(const RigOptions& options) {
  QuietHamlib();
  const rig_model_t model = ResolveModel(options.model);
  RIG* rig = TheHamlib().rig_init(model);
  if (rig == nullptr) {
    throw RigError("no Hamlib rig model " + std::to_string(model) + " (rigctl --list lists them)");
  }
  std::unique_ptr<RIG, void (*)(RIG*)> owned(rig, [](RIG* r) { TheHamlib().rig_cleanup(r); });
  const std::string defaultPath = rig->state.rigport.pathname;
  const std::string what =
      options.model.empty()
          ? "the PTT line " + options.pttPort
          : "the rig " + options.model + (options.port.empty() ? "" : " on " + options.port);
  if (!options.port.empty()) Configure(rig, "rig_pathname", options.port, what);
  Configure(rig, "ptt_type", HamlibPttType(options.pttType), what);
  if (!options.pttPort.empty()) Configure(rig, "ptt_pathname", options.pttPort, what);

  std::vector<ExclusivePlace> places;
  const std::string rigPath = rig->state.rigport.pathname;
  const std::string rigWhat = "the rig " + options.model + " on " + rigPath;
  switch (rig->caps->port_type) {
    case RIG_PORT_NETWORK:
    case RIG_PORT_UDP_NETWORK: {
      // A port left out is the model's own, as in Hamlib's default path.
      std::string address = rigPath;
      const std::size_t colon = defaultPath.rfind(':');
      if (address.find(':') == std::string::npos && colon != std::string::npos) {
        address += defaultPath.substr(colon);
      }
      places.push_back({ExclusivePlace::Kind::Address, address, rigWhat});
      break;
    }
    case RIG_PORT_SERIAL:
    case RIG_PORT_PARALLEL:
    case RIG_PORT_DEVICE:
    case RIG_PORT_CM108:
      if (rigPath.empty()) break;
      // Hamlib reaches a serial port given as HOST:PORT over the network (ser2net).
      places.push_back({rigPath.starts_with('/') || rigPath.find(':') == std::string::npos
                            ? ExclusivePlace::Kind::Device
                            : ExclusivePlace::Kind::Address,
                        rigPath, rigWhat});
      break;
    case RIG_PORT_GPIO:
    case RIG_PORT_GPION:
      if (!rigPath.empty()) places.push_back({ExclusivePlace::Kind::GpioLine, rigPath, rigWhat});
      break;
    default:
      break;
  }
  const std::string pttPath = rig->state.pttport.pathname;
  if (pttPath.empty() || pttPath == rigPath) return places;
  switch (rig->state.pttport.type.ptt) {
    case RIG_PTT_SERIAL_RTS:
    case RIG_PTT_SERIAL_DTR:
    case RIG_PTT_PARALLEL:
    case RIG_PTT_CM108:
      places.push_back({ExclusivePlace::Kind::Device, pttPath, "the PTT line " + pttPath});
      break;
    case RIG_PTT_GPIO:
    case RIG_PTT_GPION:
      places.push_back({ExclusivePlace::Kind::GpioLine, pttPath, "the PTT line GPIO " + pttPath});
      break;
    default:
      break;
  }
  return places;
}

}  // namespace foxtone
