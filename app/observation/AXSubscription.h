#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/Accessibility.h"
#include "core/models/AXEvent.h"
#include "core/models/DAWProfile.h"
#include "core/runtime/AsyncStream.h"

namespace trevio {

class AXThread;

// The observation behind one `events` stream: one observer on the workstation's application
// element, the registrations it adds as windows appear, and the mapping of notifications to
// AXEvent values. Built on the caller's thread; everything else runs on the AX thread.
class AXSubscription {
 public:
  // Builds the subscription, starts it on `thread` and stops it there when the consumer ends
  // the stream.
  static AsyncStream<AXEvent> events(std::shared_ptr<AccessibilityService> ax, AXThread& thread,
                                     std::int32_t pid, DAWProfile::DialogStrategy dialog,
                                     DAWProfile::EarlyFormTrigger trigger,
                                     DAWProfile::RenderEndWitness witness);

  AXSubscription(std::int32_t pid, DAWProfile::DialogStrategy dialog,
                 DAWProfile::EarlyFormTrigger trigger, DAWProfile::RenderEndWitness witness,
                 AsyncStream<AXEvent>::Continuation continuation,
                 std::shared_ptr<AccessibilityService> ax, AXRunLoop& runLoop);

  void start();
  void stop();
  void handle(const std::string& notification, const AXElement& element);

 private:
  enum class Slot { panelWindow, progressWindow, renderEndWindow };

  void windowCreated(const AXElement& window);
  void recognizeDialog(const AXElement& window);
  void arm(const AXElement& window, const AXElement& field);
  void windowDestroyed(const AXElement& element);
  void watchNameField(const AXElement& element);
  void watchDestroyed(const AXElement& element, Slot slot);
  std::optional<AXElement>& slot(Slot s);
  bool heldByAnotherSlot(const AXElement& element, Slot except);
  std::optional<AXElement> find(const AXElement& window, const std::string& attribute,
                                const std::string& wanted);
  void yield(AXEvent event);

  std::int32_t pid_;
  DAWProfile::DialogStrategy dialog_;
  DAWProfile::EarlyFormTrigger trigger_;
  DAWProfile::RenderEndWitness witness_;
  AsyncStream<AXEvent>::Continuation continuation_;
  std::shared_ptr<AccessibilityService> ax_;
  AXRunLoop& runLoop_;
  AXElement appElement_;
  std::shared_ptr<AXObserver> observer_;
  std::optional<AXElement> nameField_;
  std::optional<AXElement> panelWindow_;
  std::optional<AXElement> progressWindow_;
  std::optional<AXElement> renderEndWindow_;
};

// The observers' callback: hands the notification to the subscription in `context`.
void axObserverCallback(AXObserver& observer, const AXElement& element,
                        const std::string& notification, void* context);

}  // namespace trevio
