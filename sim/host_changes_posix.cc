// ChangeWatch on POSIX: inotify on Linux, one descriptor for the whole process; without
// it a watch is never quiet.
//
// A path "a/b/device.ini" is watched as the names it is made of: "a" in the current
// folder, "b" in "a", "device.ini" in "a/b" (each created, removed or renamed), the folders
// themselves (removed, moved, their watch dropped) and the file itself (written, truncated,
// its attributes changed, under any of its names). Each folder is watched through the path
// up to it, so a link on the way is followed as a look at the file would follow it. Events
// on other names in those folders are read and dropped. A change of a folder's permissions
// is not reported (the once-a-second look of WatchedFile sees it).
#include "sim/host.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__linux__)
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#endif

namespace fwsim::host {

#if defined(__linux__)
namespace {

// Every change the watch of a folder (or file) saw: of the folder itself, and per name in
// it that some path goes through.
struct Watched {
  uint64_t self = 0;
  std::unordered_map<std::string, uint64_t> names;
};

// One path's watches: the (descriptor, name) pairs its changes are counted under, and the
// sum of those counts when it was last watched anew.
struct PathWatch {
  std::string path;
  std::vector<std::pair<int, std::string>> names;  // name empty: the watch's own changes
  bool armed = false;
  uint64_t arming = 0;  // counts the times it was watched anew
  uint64_t armed_changes = 0;
  std::chrono::steady_clock::time_point retry_after;
};

// The folders are watched for their entries only: events on what a folder holds (a write to
// flash.bin beside device.ini) would otherwise cost every such write in the kernel. The
// file's own watch sees its writes and attribute changes.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// A path that cannot be watched (a folder missing on the way, the system's limit of
// watches) is tried again after this long; until then every look stats the file.
constexpr auto kRetry = std::chrono::seconds(1);

class ChangeFeed;
std::atomic<ChangeFeed*> made_feed{nullptr};  // set once by ChangeFeed::Get

class ChangeFeed {
 public:
  // Made by the first watch, so that a process that never watches (a run of one pass over
  // its devices) opens no descriptor: closing one at exit holds the exit up for a moment.
  // Never destroyed: components outlive static teardown.
  static ChangeFeed& Get() {
    static ChangeFeed* feed = Publish(new ChangeFeed);
    return *feed;
  }

  // The feed once a watch has made it, else null.
  static ChangeFeed* IfMade() { return made_feed.load(std::memory_order_acquire); }

  PathWatch* Path(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    PathWatch*& watch = paths_[path];
    if (watch == nullptr) {
      watch = new PathWatch;
      watch->path = path;
    }
    return watch;
  }

  // Counts every event waiting on the descriptor.
  void CatchUp() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (fd_ >= 0) Drain();
  }

  // `seen_*`: what the asking watch saw at its last ask. A count is compared only with one
  // taken since the same arming, as a new arming counts over other watches.
  bool Quiet(PathWatch& path, uint64_t* seen_events, uint64_t* seen_arming, uint64_t* seen_changes,
             bool caught_up) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (fd_ < 0) return false;
    if (!caught_up) Drain();
    const bool same_arming = path.armed && *seen_arming == path.arming;
    if (same_arming && *seen_events == events_) return true;
    const uint64_t changes = path.armed ? ChangesOf(path) : 0;
    *seen_events = events_;
    if (same_arming && changes == *seen_changes) return true;
    // Something on the path changed, or it was never watched: watch it anew, unless the
    // path's watch was already renewed since that change (by another component's look).
    if (!path.armed || changes != path.armed_changes) Arm(path);
    *seen_arming = path.arming;
    *seen_changes = path.armed_changes;
    return false;
  }

 private:
  ChangeFeed() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

  static ChangeFeed* Publish(ChangeFeed* feed) {
    made_feed.store(feed, std::memory_order_release);
    return feed;
  }

  void Drain() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;  // EAGAIN: nothing more; an error: nothing to count
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        Count(*event);
      }
    }
  }

  void Count(const inotify_event& event) {
    ++events_;
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      ++overflows_;  // events were lost: every path counts as changed
      return;
    }
    auto it = watched_.find(event.wd);
    if (it == watched_.end()) return;
    Watched& watched = it->second;
    if (event.len == 0 || (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
      ++watched.self;
      return;
    }
    auto name = watched.names.find(event.name);
    if (name != watched.names.end()) ++name->second;
  }

  uint64_t ChangesOf(const PathWatch& path) {
    uint64_t sum = overflows_;
    for (const auto& [wd, name] : path.names) {
      Watched& watched = watched_[wd];
      sum += watched.self;
      if (!name.empty()) sum += watched.names[name];
    }
    return sum;
  }

  // Watches every folder on the path and the file, if it is there. A folder that cannot be
  // watched leaves the path unwatched until kRetry has passed.
  void Arm(PathWatch& path) {
    const auto now = std::chrono::steady_clock::now();
    if (!path.armed && now < path.retry_after) return;
    ++path.arming;
    path.armed = false;
    path.names.clear();
    const std::string& whole = path.path;
    std::string folder = whole.starts_with('/') ? "/" : ".";
    size_t at = 0;
    while (at < whole.size()) {
      size_t end = whole.find('/', at);
      if (end == std::string::npos) end = whole.size();
      const std::string name = whole.substr(at, end - at);
      at = end + 1;
      if (name.empty() || name == ".") continue;
      const int wd = inotify_add_watch(fd_, folder.c_str(), kFolderEvents);
      if (wd < 0) {
        path.retry_after = now + kRetry;
        return;
      }
      watched_[wd].names.try_emplace(name, 0);
      path.names.emplace_back(wd, name);
      folder = folder == "/" ? "/" + name : folder == "." ? name : folder + "/" + name;
    }
    // The file itself: missing is no failure, its creation shows in its folder.
    const int wd = inotify_add_watch(fd_, whole.c_str(), kFileEvents);
    if (wd >= 0) path.names.emplace_back(wd, std::string());
    path.armed = true;
    path.armed_changes = ChangesOf(path);
  }

  std::mutex mutex_;
  const int fd_;
  uint64_t events_ = 0;
  uint64_t overflows_ = 0;
  std::unordered_map<int, Watched> watched_;
  std::unordered_map<std::string, PathWatch*> paths_;
};

thread_local int scopes = 0;

}  // namespace

bool ChangeWatch::Quiet() {
  ChangeFeed& feed = ChangeFeed::Get();
  if (watch_ == nullptr) watch_ = feed.Path(path_);
  return feed.Quiet(*static_cast<PathWatch*>(watch_), &seen_events_, &seen_arming_, &seen_changes_,
                    scopes > 0);
}

ChangeWatch::Scope::Scope() {
  // Nothing to catch up on before the first watch has made the feed; one made later in the
  // scope has seen nothing before it.
  if (scopes++ == 0) {
    if (ChangeFeed* feed = ChangeFeed::IfMade()) feed->CatchUp();
  }
}

ChangeWatch::Scope::~Scope() {
  --scopes;
}

#else

bool ChangeWatch::Quiet() {
  return false;
}

ChangeWatch::Scope::Scope() = default;
ChangeWatch::Scope::~Scope() = default;

#endif

}  // namespace fwsim::host
