#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace trevio {

// An element of another application's user interface: the application itself, a window, a
// control. Equal values are the same element.
struct AXElement {
  std::int32_t pid = 0;
  std::string id;  // the backend's identity of the element within its process; "" = application

  bool operator==(const AXElement&) const = default;
};

// What an attribute holds; monostate stands for an attribute without a value.
using AXValue = std::variant<std::monostate, std::string, bool, double, std::vector<AXElement>>;

// A thread's loop on which observer callbacks are delivered.
class AXRunLoop {
 public:
  virtual ~AXRunLoop() = default;
  // Runs `block` on the loop's thread after the blocks already queued; callable from any thread.
  virtual void perform(std::function<void()> block) = 0;
};

class AXObserver;
// Called on the run loop the observer's source was added to. `context` is the pointer given
// with the registration, passed back unretained.
using AXObserverCallback = void (*)(AXObserver& observer, const AXElement& element,
                                    const std::string& notification, void* context);

// Notifications of one process. Releasing the observer ends every registration it holds.
class AXObserver {
 public:
  virtual ~AXObserver() = default;
  // False when the application refuses the registration.
  virtual bool addNotification(const AXElement& element, const std::string& notification,
                               void* context) = 0;
  virtual void removeNotification(const AXElement& element, const std::string& notification) = 0;
  // Callbacks are delivered on `runLoop` from now until the source is removed.
  virtual void addRunLoopSource(AXRunLoop& runLoop) = 0;
  virtual void removeRunLoopSource() = 0;
};

// The system's accessibility interface: the trust check, attribute reads of other
// applications' elements and observers of their notifications. Calls block while the target
// application answers, at most for the messaging time-out of the element's application.
class AccessibilityService {
 public:
  virtual ~AccessibilityService() = default;

  // Whether this process may use the interface; never prompts the user.
  virtual bool isProcessTrusted() = 0;
  virtual AXElement applicationElement(std::int32_t pid) = 0;
  virtual void setMessagingTimeout(const AXElement& element, float seconds) = 0;
  // No value when the call fails: unknown attribute, element gone, application not answering.
  virtual std::optional<AXValue> copyAttributeValue(const AXElement& element,
                                                    const std::string& attribute) = 0;
  // Null when the process cannot be observed.
  virtual std::shared_ptr<AXObserver> createObserver(std::int32_t pid,
                                                     AXObserverCallback callback) = 0;
};

// The accessibility of a desktop with no permission to grant and no accessibility bus that
// this system reads: the process is always trusted, and no application's elements can be read
// or observed (every read fails, no observer is made).
std::shared_ptr<AccessibilityService> makeUngatedAccessibility();

}  // namespace trevio
