/*
 * Turns accessibility notifications from one workstation process into AXEvent values on an async
 * stream. events builds a shared subscription and posts start to the AX thread, and posts stop
 * there when the consumer ends the stream. start registers window creation, title changes and
 * main-window changes on the application element. windowCreated then adds registrations on the
 * export dialog's name field and on windows whose destruction matters, held in three slots.
 * axObserverCallback passes each notification to handle, with the subscription as its context
 * pointer.
 */
#include "app/observation/AXSubscription.h"

#include <utility>

#include "app/observation/AXElementAccess.h"
#include "app/observation/AXThread.h"

namespace trevio {
namespace {

const std::string notificationWindowCreated = "AXWindowCreated";
const std::string notificationTitleChanged = "AXTitleChanged";
const std::string notificationMainWindowChanged = "AXMainWindowChanged";
const std::string notificationValueChanged = "AXValueChanged";
const std::string notificationDestroyed = "AXUIElementDestroyed";

}  // namespace

AsyncStream<AXEvent> AXSubscription::events(std::shared_ptr<AccessibilityService> ax,
                                            AXThread& thread, std::int32_t pid,
                                            DAWProfile::DialogStrategy dialog,
                                            DAWProfile::EarlyFormTrigger trigger,
                                            DAWProfile::RenderEndWitness witness) {
  // The termination handler and the stop block both hold the shared subscription, so it outlives
  // this closure until stop has run.
  return AsyncStream<AXEvent>::create([&](AsyncStream<AXEvent>::Continuation continuation) {
    auto subscription = std::make_shared<AXSubscription>(
        pid, std::move(dialog), trigger, std::move(witness), continuation, std::move(ax), thread);
    thread.post([subscription] { subscription->start(); });
    continuation.setOnTermination(
        [subscription, &thread] { thread.post([subscription] { subscription->stop(); }); });
  });
}

AXSubscription::AXSubscription(std::int32_t pid, DAWProfile::DialogStrategy dialog,
                               DAWProfile::EarlyFormTrigger trigger,
                               DAWProfile::RenderEndWitness witness,
                               AsyncStream<AXEvent>::Continuation continuation,
                               std::shared_ptr<AccessibilityService> ax, AXRunLoop& runLoop)
    : pid_(pid),
      dialog_(std::move(dialog)),
      trigger_(trigger),
      witness_(std::move(witness)),
      continuation_(std::move(continuation)),
      ax_(std::move(ax)),
      runLoop_(runLoop),
      appElement_(ax_->applicationElement(pid)) {}

void AXSubscription::start() {
  ax_->setMessagingTimeout(appElement_, axMessagingTimeout);
  observer_ = ax_->createObserver(pid_, axObserverCallback);
  // An application that cannot be observed leaves the stream silent until its consumer ends it.
  if (!observer_) return;
  // Only these three notifications go on the application element; value changes and destruction
  // are registered per element later.
  for (const auto* name :
       {&notificationWindowCreated, &notificationTitleChanged, &notificationMainWindowChanged}) {
    observer_->addNotification(appElement_, *name, this);
  }
  observer_->addRunLoopSource(runLoop_);
}

void AXSubscription::stop() {
  // Registrations are removed only while an observer exists, but the slots are cleared and the
  // stream finished in every case, so a subscription whose start failed still ends its stream.
  if (observer_) {
    if (nameField_) observer_->removeNotification(*nameField_, notificationValueChanged);
    for (const auto& window : {panelWindow_, progressWindow_, renderEndWindow_}) {
      if (window) observer_->removeNotification(*window, notificationDestroyed);
    }
    observer_->removeRunLoopSource();
    observer_.reset();
  }
  nameField_.reset();
  panelWindow_.reset();
  progressWindow_.reset();
  renderEndWindow_.reset();
  continuation_.finish();
}

void AXSubscription::handle(const std::string& notification, const AXElement& element) {
  if (notification == notificationWindowCreated) {
    windowCreated(element);
  } else if (notification == notificationDestroyed) {
    windowDestroyed(element);
  } else if (notification == notificationValueChanged) {
    // Only the watched name field is registered for value changes.
    if (auto text = stringAttribute(*ax_, element, "AXValue")) {
      yield({AXEvent::SaveNameChanged{std::move(*text)}});
    }
  } else if (notification == notificationTitleChanged) {
    yield({AXEvent::TitleChanged{}});
  } else if (notification == notificationMainWindowChanged) {
    yield({AXEvent::MainWindowChanged{}});
  }
}

void AXSubscription::windowCreated(const AXElement& window) {
  recognizeDialog(window);
  // This check runs after dialog recognition, so one window can both arm the panel and fill the
  // progress slot.
  if (trigger_ == DAWProfile::EarlyFormTrigger::progressWindow &&
      find(window, "AXRole", "AXProgressIndicator")) {
    yield({AXEvent::ProgressWindowAppeared{}});
    watchDestroyed(window, Slot::progressWindow);
  }
  // Only a render-window witness watches here: a window whose title contains the profile's text,
  // e.g. "Render" within "Rendering…", fills the render-end slot.
  if (const auto* render =
          std::get_if<DAWProfile::RenderEndWitness::RenderWindow>(&witness_.value)) {
    const auto title = stringAttribute(*ax_, window, "AXTitle");
    if (title && title->find(render->titleContains) != std::string::npos) {
      watchDestroyed(window, Slot::renderEndWindow);
    }
  }
}

void AXSubscription::recognizeDialog(const AXElement& window) {
  const auto* custom = std::get_if<DAWProfile::DialogStrategy::Custom>(&dialog_.value);
  // Stock strategy: the save panel's name field alone arms, with no title assessment and no drift
  // report.
  if (custom == nullptr) {
    if (auto field = find(window, "AXIdentifier", "saveAsNameTextField")) arm(window, *field);
    return;
  }
  const auto title = stringAttribute(*ax_, window, "AXTitle");
  const auto assessment = dialog_.assess(title, [&](const std::string& identifier) {
    return find(window, "AXIdentifier", identifier).has_value();
  });
  if (!assessment) return;
  if (assessment->armable) {
    if (auto field = find(window, "AXIdentifier", custom->nameFieldIdentifier)) {
      arm(window, *field);
    }
  }
  // Drift is reported whether or not the dialog was armed; the title is read again for the event,
  // as an empty string when that read fails.
  if (assessment->drift) {
    auto current = stringAttribute(*ax_, window, "AXTitle");
    yield({AXEvent::DialogRecognitionDrift{*assessment->drift, current.value_or("")}});
  }
}

void AXSubscription::arm(const AXElement& window, const AXElement& field) {
  // The panel window fills its slot only with the progress-window trigger, so SavePanelDismissed
  // is yielded only under that trigger.
  yield({AXEvent::SavePanelAppeared{}});
  watchNameField(field);
  if (trigger_ == DAWProfile::EarlyFormTrigger::progressWindow) {
    watchDestroyed(window, Slot::panelWindow);
  }
}

void AXSubscription::windowDestroyed(const AXElement& element) {
  // Each slot is checked on its own, so a window held in two slots yields both vanishing events
  // and empties both slots.
  if (panelWindow_ == element) {
    yield({AXEvent::SavePanelDismissed{}});
    panelWindow_.reset();
  }
  if (progressWindow_ == element) {
    yield({AXEvent::ProgressWindowVanished{}});
    progressWindow_.reset();
  }
  if (renderEndWindow_ == element) {
    yield({AXEvent::RenderWindowVanished{}});
    renderEndWindow_.reset();
  }
}

void AXSubscription::watchNameField(const AXElement& element) {
  // Without an observer nothing is registered or remembered. A new name field replaces the old one
  // after its value-change registration is removed, so only one field reports SaveNameChanged.
  if (!observer_) return;
  if (nameField_) observer_->removeNotification(*nameField_, notificationValueChanged);
  nameField_ = element;
  observer_->addNotification(element, notificationValueChanged, this);
}

void AXSubscription::watchDestroyed(const AXElement& element, Slot s) {
  if (!observer_) return;
  auto& held = slot(s);
  // One window can fill two slots; its registration stays while another slot still holds it.
  if (held && !heldByAnotherSlot(*held, s)) {
    observer_->removeNotification(*held, notificationDestroyed);
  }
  // The slot takes the new window even when the old one's registration stayed for another slot.
  held = element;
  observer_->addNotification(element, notificationDestroyed, this);
}

std::optional<AXElement>& AXSubscription::slot(Slot s) {
  switch (s) {
    case Slot::panelWindow:
      return panelWindow_;
    case Slot::progressWindow:
      return progressWindow_;
    case Slot::renderEndWindow:
      // The render-end case leaves the switch and shares the final return, which also serves any
      // value outside the enumeration.
      break;
  }
  return renderEndWindow_;
}

bool AXSubscription::heldByAnotherSlot(const AXElement& element, Slot except) {
  for (Slot s : {Slot::panelWindow, Slot::progressWindow, Slot::renderEndWindow}) {
    if (s != except && slot(s) == element) return true;
  }
  return false;
}

std::optional<AXElement> AXSubscription::find(const AXElement& window, const std::string& attribute,
                                              const std::string& wanted) {
  return findDescendant(*ax_, window, attribute, wanted, 0, axSearchDepthLimit);
}

void AXSubscription::yield(AXEvent event) {
  continuation_.yield(std::move(event));
}

void axObserverCallback(AXObserver& /*observer*/, const AXElement& element,
                        const std::string& notification, void* context) {
  // A notification without a context has no subscription to go to, so it is dropped.
  if (context == nullptr) return;
  static_cast<AXSubscription*>(context)->handle(notification, element);
}

}  // namespace trevio
