#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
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

// A user interface tree kept in memory. Tests build windows and post notifications; on a
// system without an accessibility bus it is the service with no applications.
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
