# The control surface Live loads. It owns the bridge socket and serves it from Live's own
# display timer, so every read of the Live set happens on Live's main thread.
SCRIPT_VERSION = 1

from _Framework.ControlSurface import ControlSurface

from .trevio_bridge import BridgeServer, session_snapshot


class TrevioSurface(ControlSurface):
    def __init__(self, c_instance):
        ControlSurface.__init__(self, c_instance)
        self._server = BridgeServer(SCRIPT_VERSION, lambda: session_snapshot(self.song()))
        self._server.open()

    def update_display(self):
        ControlSurface.update_display(self)
        self._server.poll()

    def disconnect(self):
        self._server.close()
        ControlSurface.disconnect(self)
