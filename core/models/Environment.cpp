#include "core/models/Environment.h"

namespace trevio {

BridgeConnectionState BridgeConnectionState::derive(bool portResponding, bool scriptOnDisk,
                                                    Date now) {
  if (portResponding && scriptOnDisk) return {Healthy{now}};
  if (portResponding) {
    return {Waiting{"Remote Script removed \u2014 restart Ableton Live to fully unload."}};
  }
  if (scriptOnDisk) return {Waiting{"Open Ableton Live and set a Control Surface to TREVIO."}};
  return {Waiting{"TREVIO bridge not installed."}};
}

namespace {
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;
}  // namespace

std::ostream& operator<<(std::ostream& os, const AbletonInstallStatus& status) {
  std::visit(
      Overloaded{
          [&](const AbletonInstallStatus::Installed& s) { os << "installed(" << s.at << ")"; },
          [&](const AbletonInstallStatus::WrongVersion& s) {
            os << "wrongVersion(" << s.detected << ", " << s.expected << ")";
          },
          [&](const AbletonInstallStatus::Missing&) { os << "missing"; },
      },
      status.value);
  return os;
}

std::ostream& operator<<(std::ostream& os, const DetectorSnapshot& snapshot) {
  return os << "{installStatus: " << snapshot.installStatus
            << ", isRunning: " << (snapshot.isRunning ? "true" : "false")
            << ", liveVersion: " << snapshot.liveVersion.value_or("nil") << "}";
}

std::ostream& operator<<(std::ostream& os, const BridgeConnectionState& state) {
  std::visit(
      Overloaded{
          [&](const BridgeConnectionState::Healthy& s) {
            os << "healthy(" << s.lastActivityAt << ")";
          },
          [&](const BridgeConnectionState::Waiting& s) { os << "waiting(" << s.reason << ")"; },
          [&](const BridgeConnectionState::Starting&) { os << "starting"; },
      },
      state.value);
  return os;
}

std::ostream& operator<<(std::ostream& os, const BridgeSnapshot& snapshot) {
  os << "{state: " << snapshot.state << ", loadedScriptVersion: ";
  if (snapshot.loadedScriptVersion) {
    os << *snapshot.loadedScriptVersion;
  } else {
    os << "nil";
  }
  return os << ", scriptInstalled: " << (snapshot.scriptInstalled ? "true" : "false") << "}";
}

std::ostream& operator<<(std::ostream& os, const InstallOutcome& outcome) {
  std::visit(Overloaded{
                 [&](const InstallOutcome::Success&) { os << "success"; },
                 [&](const InstallOutcome::Blocked&) { os << "blocked"; },
                 [&](const InstallOutcome::Failed& f) { os << "failed(" << f.message << ")"; },
             },
             outcome.value);
  return os;
}

}  // namespace trevio
