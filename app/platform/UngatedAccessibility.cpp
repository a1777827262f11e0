/*
 * An accessibility service that calls the process trusted but exposes nothing: attribute reads
 * yield no value, no observer is ever made, and timeouts are ignored.
 */
#include "app/platform/Accessibility.h"

namespace trevio {
namespace {

class UngatedAccessibility : public AccessibilityService {
 public:
  bool isProcessTrusted() override { return true; }
  // The element holds only the pid; its other member is left default.
  AXElement applicationElement(std::int32_t pid) override { return {pid, {}}; }
  void setMessagingTimeout(const AXElement&, float) override {}
  std::optional<AXValue> copyAttributeValue(const AXElement&, const std::string&) override {
    return std::nullopt;
  }
  std::shared_ptr<AXObserver> createObserver(std::int32_t, AXObserverCallback) override {
    return nullptr;
  }
};

}  // namespace

std::shared_ptr<AccessibilityService> makeUngatedAccessibility() {
  return std::make_shared<UngatedAccessibility>();
}

}  // namespace trevio
