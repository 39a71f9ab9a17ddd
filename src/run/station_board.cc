/*
 * Keeps one record per slot in slots_ and turns it into text for a terminal board or for plain
 * lines. Device events and the owner's calls pass through Set, which stores a slot's state and,
 * off a terminal, queues a line in changes_; Draw later writes that queue or redraws the board.
 * The public methods that change or write anything take mutex_ themselves, while Set and the
 * formatting helpers take no lock and rely on their caller. States are kept as display text, and
 * Settled and SlotTile recognise them by their wording, so a changed word must be changed there
 * too.
 */
#include "run/station_board.h"

#include <algorithm>

#include "platform/text.h"
#include "run/console_palette.h"
#include "run/passed_per_hour.h"
#include "run/progress.h"
#include "run/stages.h"
#include "run/summary.h"

namespace fwu {

const char* StageWord(UpdateStage stage) {
  return RowOf(stage).board_word;
}

StationBoard::StationBoard(Platform& clock, Console& console, std::string station, bool terminal)
    : clock_(clock),
      console_(console),
      station_(std::move(station)),
      terminal_(terminal),
      start_ms_(clock.MonotonicMs()) {}

// Call with mutex_ held: it is not recursive, so locking here would hang the callers. The strings
// come by value, so a caller may pass the slot's own state or detail back in.
void StationBoard::Set(const DeviceSlot& slot, std::string state, std::string detail,
                       uint16_t attribute) {
  Slot& s = slots_[Place(slot)];
  // A port with a label keeps its last path when an event brings none; a slot without a label
  // takes whatever path comes, even an empty one.
  if (!slot.path.empty() || s.label.empty()) s.path = slot.path;
  // Progress within a step changes the board but is no change worth a line of its own.
  const bool new_state = state != s.state;
  s.state = std::move(state);
  s.detail = std::move(detail);
  s.attribute = attribute;
  changed_ = true;
  // The queued line carries the state without its detail, so a pass is reported without its
  // seconds.
  if (!terminal_ && new_state) {
    changes_.push_back({"fwupdater: " + Front(Place(slot), s) + s.state, attribute});
  }
}

void StationBoard::Waiting(const DeviceSlot& slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& s = slots_[Place(slot)];
  s.updating = false;
  // A port of the ports file is empty until a device is there again.
  Set(slot, s.label.empty() ? "waiting" : "empty", "", 0);
  // This has to follow Set, which may just have stored the path of the device that left.
  if (!s.label.empty()) s.path.clear();
}

// Fills the slot directly instead of through Set, so declaring ports queues no plain lines.
void StationBoard::DeclarePort(int position, const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& s = slots_[position];
  s.label = label;
  s.state = "empty";
  changed_ = true;
}

// The result is the key in slots_, and the map's order is the order on the board. Position 0 means
// no port: number 3 at position 0 is kept under 3.
int StationBoard::Place(const DeviceSlot& slot) {
  return slot.position != 0 ? slot.position : slot.number;
}

std::string StationBoard::Front(int place, const Slot& slot) {
  return slot.label.empty() ? Format("[%d] ", place) : "[" + slot.label + "] ";
}

void StationBoard::Settled(const DeviceSlot& slot, bool attached) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& s = slots_[Place(slot)];
  // These states carry no verdict to settle: a busy slot stays "busy", and a free one stays free.
  if (s.state == "busy" || s.state == "waiting" || s.state == "empty") return;
  const bool failed = s.state.rfind("FAIL ", 0) == 0;
  if (attached) {
    // Passing the same state back means no plain line for "remove"; the " removed" below alters
    // the state and so does get one.
    Set(slot, s.state, s.detail.empty() ? "remove" : s.detail + " remove", s.attribute);
  } else if (failed) {
    Set(slot, s.state + " removed", s.detail, s.attribute);
  } else {
    Set(slot, s.label.empty() ? "waiting" : "empty", "", 0);
    if (!s.label.empty()) s.path.clear();
  }
}

void StationBoard::Stopping(size_t updates) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Repeated calls with an unchanged count cause no redraw. The first call passes even with 0,
  // because stopping_ is still false.
  if (stopping_ && stopping_updates_ == updates) return;
  const bool first = !stopping_;
  stopping_ = true;
  stopping_updates_ = updates;
  changed_ = true;
  if (!terminal_ && first && updates > 0) {
    changes_.push_back({Format("fwupdater: stopping: %u update%s to finish",
                               static_cast<unsigned>(updates), updates == 1 ? "" : "s"),
                        0});
  }
}

void StationBoard::OnStarted(const DeviceSlot& slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& s = slots_[Place(slot)];
  s.started_ms = clock_.MonotonicMs();
  s.updating = true;
  Set(slot, "updating starting", "", 0);
}

void StationBoard::OnStage(const DeviceSlot& slot, UpdateStage stage) {
  std::lock_guard<std::mutex> lock(mutex_);
  // SlotTile cuts this prefix off by its nine characters. The empty detail drops the previous
  // step's count, so that it does not appear beside the new step.
  Set(slot, std::string("updating ") + StageWord(stage), "", 0);
}

void StationBoard::OnProgress(const DeviceSlot& slot, DownloadStep, uint32_t done, uint32_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Slot& s = slots_[Place(slot)];
  // The state is handed back unchanged, so progress queues no plain line. A step of a single part,
  // such as 0/1, shows no count.
  Set(slot, s.state, total > 1 ? Format("%u/%u", done, total) : std::string(), 0);
}

void StationBoard::OnVerdict(const DeviceSlot& slot, const DeviceOutcome& outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& s = slots_[Place(slot)];
  s.updating = false;
  // A busy device counts as neither passed nor failed.
  if (outcome.stage == UpdateStage::kBusy) {
    Set(slot, "busy", "", 0);
    return;
  }
  if (Succeeded(outcome.stage)) {
    ++passed_;
    // The seconds are stored as text here, and updating is already false, so the time shown stops
    // at the verdict.
    Set(slot, VerdictText(outcome), Seconds(s), palette::kSummarySuccess);
  } else {
    ++failed_;
    Set(slot, VerdictText(outcome), "", palette::kSummaryFailure);
  }
}

std::string StationBoard::Seconds(const Slot& slot) const {
  return SecondsText(clock_.MonotonicMs() - slot.started_ms);
}

std::string StationBoard::Header(size_t width) const {
  const uint64_t elapsed = clock_.MonotonicMs() - start_ms_;
  // One pass in 4 seconds gives 900.0; without a rate the header shows "-". Hours in the clock are
  // not wrapped at 24.
  const std::optional<double> rate = PassedPerHour(static_cast<uint64_t>(passed_), elapsed);
  const std::string per_hour = rate ? Format("%.1f", *rate) : std::string("-");
  const std::string clock =
      Format("%02llu:%02llu:%02llu", static_cast<unsigned long long>(elapsed / 3600000),
             static_cast<unsigned long long>(elapsed / 60000 % 60),
             static_cast<unsigned long long>(elapsed / 1000 % 60));
  // Stopping, what is left to wait for comes before the counts, so that a narrow terminal
  // still shows it.
  const std::string counts =
      stopping_ ? Format(": stopping: %u update%s to finish, %d passed, %d failed, %s",
                         static_cast<unsigned>(stopping_updates_),
                         stopping_updates_ == 1 ? "" : "s", passed_, failed_, clock.c_str())
                : Format(": %d passed, %d failed, %s, %s passed/h", passed_, failed_, clock.c_str(),
                         per_hour.c_str());
  // A long station name gives way before the counts: its start stays, cut with "...".
  std::string name = station_;
  const size_t fixed = std::string("station ").size() + counts.size();
  if (width != std::string::npos && fixed + name.size() > width) {
    // With a width of 71 and 50 characters fixed, 21 are left: 18 of the name and the dots. With
    // room for three or fewer the name is dropped whole.
    const size_t room = width > fixed ? width - fixed : 0;
    name = room > 3 ? name.substr(0, room - 3) + "..." : "";
  }
  return FitToWidth("station " + name + counts, width);
}

std::string StationBoard::SlotLine(int number, const Slot& slot, size_t width) const {
  const std::string front = Front(number, slot);
  std::string detail = slot.detail;
  if (slot.updating) {
    if (!detail.empty()) detail += ' ';
    detail += Seconds(slot);
  }
  const std::string state = detail.empty() ? slot.state : slot.state + " " + detail;
  std::string path = slot.path;
  // The path gives way first, from its start: its end names the port.
  if (width != std::string::npos) {
    const size_t fixed = front.size() + 1 + state.size();
    const size_t room = width > fixed ? width - fixed : 0;
    // With room for 9, "fixture/hub-a/port-3" becomes "...port-3".
    if (path.size() > room) path = room > 3 ? "..." + path.substr(path.size() - (room - 3)) : "";
  }
  return FitToWidth(front + path + " " + state, width);
}

// A slot at "updating programming" with detail "12/40", 4 seconds in, becomes "[3] 12/40 4s";
// before any count it would read "[3] programming 4s". A pass loses its serial and a failure its "
// removed", which keeps the common tile width small.
std::string StationBoard::SlotTile(int number, const Slot& slot) const {
  std::string shown = slot.state;
  if (shown.rfind("updating ", 0) == 0) {
    // The count of a step where there is one, else the step; the seconds either way.
    shown = slot.detail.empty() || slot.detail.find('/') == std::string::npos
                ? shown.substr(9)
                : slot.detail.substr(0, slot.detail.find(' '));
    if (slot.updating) {
      shown +=
          Format(" %llus",
                 static_cast<unsigned long long>((clock_.MonotonicMs() - slot.started_ms) / 1000));
    }
  } else if (shown.rfind("PASS", 0) == 0) {
    shown = "PASS";
  } else if (shown.size() > 8 && shown.compare(shown.size() - 8, 8, " removed") == 0) {
    shown.resize(shown.size() - 8);
  }
  return Front(number, slot) + shown;
}

// Takes no lock, since Draw and Finish call it while holding mutex_. The last column is left
// unused, so 80 columns give a width of 79; 0 or 1 column means no limit.
std::vector<Console::StatusLine> StationBoard::Lines(int columns, int rows) {
  const size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : std::string::npos;
  std::vector<Console::StatusLine> lines;
  lines.push_back({Header(width), 0});
  // One row is left free below the board for the cursor.
  const size_t room = rows > 2 ? static_cast<size_t>(rows - 2) : std::string::npos;
  if (room == std::string::npos || slots_.size() <= room) {
    for (const auto& [number, slot] : slots_) {
      lines.push_back({SlotLine(number, slot, width), slot.attribute});
    }
    return lines;
  }
  // More slots than rows: short tiles, several to a row, each row coloured by its worst
  // verdict, so that a failure still reads red at a glance.
  std::vector<std::pair<std::string, uint16_t>> tiles;
  size_t tile_width = 0;
  for (const auto& [number, slot] : slots_) {
    tiles.emplace_back(SlotTile(number, slot), slot.attribute);
    // The two extra characters are the gap between tiles. A longest tile of 16 makes columns of
    // 18, four to a row in 79; a tile wider than the row still gets a row to itself.
    tile_width = std::max(tile_width, tiles.back().first.size() + 2);
  }
  const size_t usable = width == std::string::npos ? 80 : width;
  const size_t per_row = std::max<size_t>(1, usable / std::max<size_t>(tile_width, 1));
  for (size_t first = 0; first < tiles.size(); first += per_row) {
    // The header and room rows are in place. With 4 rows and one tile to a row, two of 16 tiles
    // are shown and the second row ends in " ... 14 more". Room is at least 1 here, so the last
    // line is a tile row, not the header.
    if (lines.size() == room + 1 && first < tiles.size()) {
      // Still too many: the rest are counted, the header stays in view.
      lines.back().text = FitToWidth(
          lines.back().text + Format(" ... %u more", static_cast<unsigned>(tiles.size() - first)),
          width);
      break;
    }
    std::string row;
    uint16_t attribute = 0;
    for (size_t k = first; k < std::min(tiles.size(), first + per_row); ++k) {
      std::string tile = tiles[k].first;
      if (k + 1 < std::min(tiles.size(), first + per_row)) tile.resize(tile_width, ' ');
      row += tile;
      // A failure overrides any colour already chosen; otherwise the first tile with a colour sets
      // the row's.
      if (tiles[k].second == palette::kSummaryFailure) {
        attribute = palette::kSummaryFailure;
      } else if (tiles[k].second != 0 && attribute == 0) {
        attribute = tiles[k].second;
      }
    }
    lines.push_back({FitToWidth(row, width), attribute});
  }
  return lines;
}

void StationBoard::Note(const std::string& line, uint16_t attribute) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!terminal_) {
    // Queued behind the slots' changes, so that the next Draw writes everything in the order it
    // happened.
    changes_.push_back({line, attribute});
    return;
  }
  console_.ShowStatus({});
  console_.WriteError(line + "\n", attribute);
  // The board was cleared to make way for the line; without this, a Draw without a tick could
  // leave it missing.
  changed_ = true;
}

void StationBoard::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Lines still queued off a terminal are not written here; that takes a call of Draw.
  if (!terminal_) return;
  // The area is cleared, then its last state written as ordinary lines, every slot whole,
  // so that it stays on the terminal above the closing summary.
  console_.ShowStatus({});
  // Zero rows lifts the height limit, so tiles are not used even where the board on screen had
  // them.
  for (const Console::StatusLine& line : Lines(console_.ErrorColumns(), 0)) {
    console_.WriteError(line.text + "\n", line.attribute);
  }
}

void StationBoard::Draw(bool tick) {
  // Held while writing too, so no event can fall between clearing changes_ or changed_ and the
  // output; workers reporting an event wait meanwhile.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!terminal_) {
    for (const Console::StatusLine& line : changes_) {
      console_.WriteError(line.text + "\n", line.attribute);
    }
    changes_.clear();
    return;
  }
  if (!changed_ && !tick) return;
  changed_ = false;
  console_.ShowStatus(Lines(console_.ErrorColumns(), console_.ErrorRows()));
}

}  // namespace fwu
