# TREVIO bridge for Ableton Live: lets the TREVIO desktop app read the open Live set's
# tempo, key and plugins when a bounce is uploaded.
from .trevio_surface import TrevioSurface


def create_instance(c_instance):
    return TrevioSurface(c_instance)
