/*
 * Maps the two poll observations of the bridge to a connection state: healthy only when the port
 * answers and the script is on disk, otherwise a waiting reason for the user.
 */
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

}  // namespace trevio
