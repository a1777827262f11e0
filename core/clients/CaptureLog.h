#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// The state machines' only log sink. Returns at once; the line is appended later.
struct CaptureLog {
  std::function<void(std::string message)> log = TREVIO_UNIMPLEMENTED("CaptureLog.log");

  // Does nothing and reports nothing.
  static CaptureLog noop() {
    return {[](std::string) {}};
  }
};

template <>
struct DependencyKey<CaptureLog> {
  static constexpr std::string_view name = "captureLog";
  static CaptureLog testValue() { return CaptureLog::noop(); }
  static CaptureLog previewValue() { return CaptureLog::noop(); }
};

}  // namespace trevio
