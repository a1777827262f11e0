# The bridge's datagram protocol, kept apart from Live so it can be run anywhere.
#
# Requests are the bare ASCII commands "version" and "snapshot", one per datagram, sent to
# 127.0.0.1 port 11010. Each gets one JSON object back, sent to the request's source:
#   version  -> {"v": <script version>}
#   snapshot -> {"file": "<absolute path>"}, a JSON file with "tempo", "scale_name",
#               "root_note" and "plugins" describing the open Live set.
# Anything else gets no answer.
import json
import os
import socket
import tempfile

HOST = "127.0.0.1"
PORT = 11010
SNAPSHOT_NAME = "trevio-live-snapshot.json"
# Requests are single words; anything longer is not ours.
MAX_REQUEST = 64


class BridgeServer(object):
    def __init__(self, version, snapshot, host=None, port=None, folder=None):
        self.version = version
        self._snapshot = snapshot
        self._host = HOST if host is None else host
        self._port = PORT if port is None else port
        self._folder = folder
        self._socket = None

    @property
    def port(self):
        return self._socket.getsockname()[1] if self._socket else None

    def open(self):
        if self._socket is not None:
            return True
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind((self._host, self._port))
        except (OSError, socket.error):
            # Another Live instance holds the port; try again on a later poll.
            sock.close()
            return False
        sock.setblocking(False)
        self._socket = sock
        return True

    def close(self):
        if self._socket is not None:
            self._socket.close()
            self._socket = None

    def poll(self):
        """Answers every request waiting on the socket; never blocks."""
        if not self.open():
            return
        while True:
            try:
                data, peer = self._socket.recvfrom(MAX_REQUEST)
            except (BlockingIOError, InterruptedError):
                return
            except (OSError, socket.error):
                return
            reply = self.answer(data)
            if reply is None:
                continue
            try:
                self._socket.sendto(json.dumps(reply).encode("utf-8"), peer)
            except (OSError, socket.error):
                pass

    def answer(self, request):
        if request == b"version":
            return {"v": self.version}
        if request == b"snapshot":
            path = self.write_snapshot()
            return {"file": path} if path else None
        return None

    def write_snapshot(self):
        try:
            state = self._snapshot()
        except Exception:
            return None
        folder = self._folder or tempfile.gettempdir()
        path = os.path.join(folder, SNAPSHOT_NAME)
        partial = path + ".partial"
        try:
            with open(partial, "w") as out:
                json.dump(state, out)
            os.replace(partial, path)
        except (OSError, IOError, TypeError, ValueError):
            return None
        return path


def session_snapshot(song):
    """The facts of the open Live set that the desktop app files with a bounce."""
    state = {"tempo": float(song.tempo), "plugins": plugin_list(song)}
    scale = getattr(song, "scale_name", None)
    if scale is not None:
        state["scale_name"] = str(scale)
    root = getattr(song, "root_note", None)
    if root is not None:
        state["root_note"] = int(root)
    return state


def plugin_list(song):
    tracks = list(song.tracks) + list(song.return_tracks) + [song.master_track]
    plugins = []
    for track in tracks:
        for device in track.devices:
            # Third-party instruments and effects: PluginDevice (VST) and AuPluginDevice.
            if "PluginDevice" in device.class_name:
                plugins.append({"name": device.name, "track": track.name})
    return plugins
