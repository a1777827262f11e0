// The pure helpers of capture: names, stems, scratch folders, analytics bases, ordering.
#include <algorithm>
#include <set>

#include "core/features/capture/CaptureFeature.h"
#include "core/models/HomeDirectory.h"
#include "core/models/Path.h"
#include "core/models/Text.h"

namespace trevio {
namespace {

const std::set<std::string>& bounceAudioExtensions() {
  static const std::set<std::string> extensions{"wav",  "aif", "aiff", "mp3",
                                                "flac", "m4a", "ogg",  "caf"};
  return extensions;
}

}  // namespace

std::string CaptureFeature::bounceStem(std::string_view name) {
  if (bounceAudioExtensions().contains(lowercased(pathExtension(name)))) {
    return deletingPathExtension(name);
  }
  return std::string(name);
}

bool CaptureFeature::isScratchPath(std::string_view path) {
  return path.find("/Samples/Recorded/") != std::string_view::npos ||
         path.find("/Library/Caches/Ableton/") != std::string_view::npos;
}

AnalyticsProperties CaptureFeature::analyticsBaseProperties(DAWProfile::ID daw,
                                                            const State& state) {
  std::string version = "unknown";
  if (auto it = state.daws.find(daw); it != state.daws.end() && it->second.host.version) {
    version = *it->second.host.version;
  }
  return {{"daw", std::string(rawValue(daw))}, {"daw_version", version}};
}

const std::string& CaptureFeature::aadDirectory() {
  static const std::string directory = homeDirectory() + "/Library/Caches/Cleanup At Startup";
  return directory;
}

std::vector<CaptureFeature::Candidate> CaptureFeature::inCandidateOrder(
    std::vector<Candidate> candidates) {
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return rawValue(a.first) < rawValue(b.first);
  });
  return candidates;
}

bool CaptureFeature::State::isExporting() const {
  return std::any_of(daws.begin(), daws.end(), [](const auto& entry) {
    return !std::holds_alternative<Detection::Idle>(entry.second.detection.value);
  });
}

}  // namespace trevio

std::size_t std::hash<trevio::CaptureFeature::CancelID>::operator()(
    const trevio::CaptureFeature::CancelID& id) const noexcept {
  using CancelID = trevio::CaptureFeature::CancelID;
  std::size_t h = id.value.index();
  if (const auto* ax = std::get_if<CancelID::Ax>(&id.value)) {
    h = h * 31 + std::hash<std::string_view>{}(trevio::rawValue(ax->daw));
  } else if (const auto* watchdog = std::get_if<CancelID::Watchdog>(&id.value)) {
    h = h * 31 + std::hash<std::string_view>{}(trevio::rawValue(watchdog->daw));
  }
  return h;
}
