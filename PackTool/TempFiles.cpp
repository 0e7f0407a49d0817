#include "PackTool/TempFiles.h"

#include <limits.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Misc/OutputFile.h"

namespace {

// Enough for several threads with a few sets each in flight; a slot's path is
// copied in, so the clean-up never follows a pointer into freed memory.
constexpr int slotCount = 256;
enum SlotState : int { slotFree, slotFilling, slotLive };

std::atomic<int> slotStates[slotCount];
char slotPaths[slotCount][PATH_MAX];

std::atomic<bool> ending{false};

constexpr int terminatingSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t terminatingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : terminatingSignals) sigaddset(&set, signalNumber);
  return set;
}
std::atomic<int> commitsInFlight{0};

void waitForCommits() {
  const timespec pause{0, 1000000};
  while (commitsInFlight.load() > 0) nanosleep(&pause, nullptr);
}

// Stops new registrations and commits, lets running commits finish, then
// removes what is left. Everything here is async-signal-safe.
void endAndRemoveTempFiles() {
  ending.store(true);
  waitForCommits();
  removeTempFiles();
}

thread_local const MappedReadNote* innermostNote = nullptr;

void onTerminatingSignal(int signalNumber) {
  endAndRemoveTempFiles();
  // Die of the same signal, so that the caller sees why the run ended.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void onBusError(int signalNumber, siginfo_t* info, void*) {
  if (const MappedReadNote* note = MappedReadNote::find(info->si_addr)) {
    writeFully(2, note->message().data(), note->message().size());
    endAndRemoveTempFiles();
    _exit(1);
  }
  // Not a read of a noted mapping: a real fault (or a sent signal). It takes
  // the default action once this handler returns.
  endAndRemoveTempFiles();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void installHandler(int signalNumber, void (*handler)(int), void (*infoHandler)(int, siginfo_t*, void*) = nullptr) {
  struct sigaction action {};
  if (infoHandler) {
    action.sa_sigaction = infoHandler;
    action.sa_flags = SA_SIGINFO;
  } else {
    action.sa_handler = handler;
  }
  action.sa_mask = terminatingSignalSet();  // the others wait while one handler runs
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void removeTempFiles() {
  for (int i = 0; i < slotCount; ++i) {
    if (slotStates[i].load() == slotLive) ::unlink(slotPaths[i]);
  }
}

void installTempFileCleanup() {
  std::atexit(endAndRemoveTempFiles);
  for (int signalNumber : terminatingSignals) {
    // A signal ignored by the parent (nohup, a background job) stays ignored.
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    installHandler(signalNumber, onTerminatingSignal);
  }
  installHandler(SIGBUS, nullptr, onBusError);
  signal(SIGXFSZ, SIG_IGN);
}

bool TempFileRegistration::processEnding() { return ending.load(); }

bool TempFileRegistration::claim(const std::string& path) {
  release();
  if (path.size() >= PATH_MAX) return false;
  for (int i = 0; i < slotCount; ++i) {
    int expected = slotFree;
    if (!slotStates[i].compare_exchange_strong(expected, slotFilling)) continue;
    std::memcpy(slotPaths[i], path.c_str(), path.size() + 1);
    slotStates[i].store(slotLive);
    slot_ = i;
    // A clean-up that began meanwhile may have missed this slot.
    if (ending.load()) {
      release();
      return false;
    }
    return true;
  }
  return false;
}

void TempFileRegistration::release() {
  if (slot_ < 0) return;
  slotStates[slot_].store(slotFree);
  slot_ = -1;
}

CommitScope::CommitScope() {
  const sigset_t blocked = terminatingSignalSet();
  pthread_sigmask(SIG_BLOCK, &blocked, &savedMask_);
  commitsInFlight.fetch_add(1);
  entered_ = !ending.load();
}

CommitScope::~CommitScope() {
  commitsInFlight.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

MappedReadNote::MappedReadNote(const char* operation, const std::string& path, const void* begin, size_t size)
    : message_(std::string("Error in ") + operation + ": file changed while reading " + path + "\n"),
      begin_(static_cast<const char*>(begin)),
      end_(begin_ + (begin ? size : 0)),
      outer_(innermostNote) {
  innermostNote = this;
}

MappedReadNote::~MappedReadNote() { innermostNote = outer_; }

const MappedReadNote* MappedReadNote::find(const void* address) {
  const char* p = static_cast<const char*>(address);
  for (const MappedReadNote* note = innermostNote; note; note = note->outer_) {
    if (p >= note->begin_ && p < note->end_) return note;
  }
  return nullptr;
}

const MappedReadNote* MappedReadNote::innermost() { return innermostNote; }

AdoptedReadNotes::AdoptedReadNotes(const MappedReadNote* notes) : saved_(innermostNote) { innermostNote = notes; }

AdoptedReadNotes::~AdoptedReadNotes() { innermostNote = saved_; }

HelperThreads::HelperThreads(size_t count, unsigned threads, std::function<void(size_t)> work)
    : work_(std::move(work)), count_(count) {
  const MappedReadNote* notes = MappedReadNote::innermost();
  // The threads start working once all are made: the page faults and
  // mappings of working threads would slow the making of the next ones (each
  // maps its stack) many times over.
  auto start = [this] {
    made_.store(true, std::memory_order_release);
    made_.notify_all();
  };
  try {
    for (size_t t = 0; t < std::min<size_t>(threads, count); ++t) {
      threads_.emplace_back([this, notes] {
        made_.wait(false, std::memory_order_acquire);
        AdoptedReadNotes adopted(notes);
        for (size_t i; (i = next_++) < count_;) work_(i);
      });
    }
  } catch (...) {  // no further thread: those made finish the work
    start();
    for (std::thread& thread : threads_) thread.join();
    throw;
  }
  start();
}

HelperThreads::~HelperThreads() {
  for (std::thread& thread : threads_) thread.join();
}
