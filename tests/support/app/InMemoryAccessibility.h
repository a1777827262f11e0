#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/Accessibility.h"

namespace trevio {

// A user interface tree kept in memory: tests build windows and post notifications.
class InMemoryAccessibility : public AccessibilityService {
 public:
  // One element of a window's tree. "AXChildren" is answered from `children` (no value when
  // `childrenUnreadable`); every other attribute from `attributes`, no value when absent.
  struct Node {
    std::map<std::string, AXValue> attributes;
    std::vector<Node> children;
    bool childrenUnreadable = false;
  };

  InMemoryAccessibility();
  ~InMemoryAccessibility() override;
  InMemoryAccessibility(const InMemoryAccessibility&) = delete;
  InMemoryAccessibility& operator=(const InMemoryAccessibility&) = delete;

  bool isProcessTrusted() override;
  AXElement applicationElement(std::int32_t pid) override;
  void setMessagingTimeout(const AXElement& element, float seconds) override;
  std::optional<AXValue> copyAttributeValue(const AXElement& element,
                                            const std::string& attribute) override;
  std::shared_ptr<AXObserver> createObserver(std::int32_t pid,
                                             AXObserverCallback callback) override;

  // ---- Driving the tree ----
  void setTrusted(bool trusted);
  // A running process; `observable` false makes observer creation fail.
  void addApplication(std::int32_t pid, bool observable = true);
  // The process quits: its windows and elements are gone.
  void removeApplication(std::int32_t pid);
  // Every attribute read of the process takes this long; longer than the messaging time-out,
  // the read gives up after the time-out and fails.
  void setResponseDelay(std::int32_t pid, std::chrono::milliseconds delay);
  // Appends a window to the process's "AXWindows" and posts "AXWindowCreated" for it.
  AXElement openWindow(std::int32_t pid, Node window);
  // Adds a window without a notification (already open before anyone observed).
  AXElement addWindow(std::int32_t pid, Node window);
  // Removes the window and its elements, then posts "AXUIElementDestroyed" for it.
  void closeWindow(const AXElement& window);
  // Sets an attribute of an element (no notification).
  void setAttribute(const AXElement& element, const std::string& attribute, AXValue value);
  // Delivers a notification of `element` to the observers registered for it on that element
  // or on its application element.
  void post(const AXElement& element, const std::string& notification);
  // The first element below `root` (included) whose attribute holds the text.
  std::optional<AXElement> find(const AXElement& root, const std::string& attribute,
                                const std::string& text) const;

  // ---- Reading what observers did ----
  std::size_t registrationCount(std::int32_t pid) const;
  std::size_t attachedObserverCount(std::int32_t pid) const;
  std::optional<float> messagingTimeout(std::int32_t pid) const;

 private:
  struct State;
  class Observer;
  std::shared_ptr<State> state_;
};

}  // namespace trevio
