/*
 * An in-memory accessibility service for tests. Each application is kept by pid as a flat map of
 * element ids, where each element lists its children by id. Observers are handed out as shared
 * pointers but are recorded in a shared State, and post looks up their registrations there. Every
 * map is guarded by one mutex. Attribute reads sleep outside that lock, and callbacks are queued
 * on the observer's run loop and run outside it, so a callback can call back into the service.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "tests/support/app/InMemoryAccessibility.h"

namespace trevio {
namespace {

// What the system answers when nobody set a messaging time-out.
constexpr float defaultMessagingTimeout = 6.0f;
// The id of each application's own element. applicationElement answers it, addApplication creates
// an element under it, and copyAttributeValue and post treat it specially.
const std::string applicationID;

// Children are ids into the same Application's element map rather than nested data, so lookup and
// erase both go through that map.
struct ElementData {
  std::map<std::string, AXValue> attributes;
  std::vector<std::string> children;
  bool childrenUnreadable = false;
};

// `windows` holds the top-level ids in the order they were added; `delay` and `timeout` are used
// only by copyAttributeValue, and `observable` only by createObserver.
struct Application {
  bool observable = true;
  std::chrono::milliseconds delay{0};
  std::optional<float> timeout;
  std::vector<std::string> windows;
  std::map<std::string, ElementData> elements;  // the application itself under ""
};

// An observer keeps at most one of these per element and notification pair; `context` goes back to
// the callback unchanged.
struct Registration {
  AXElement element;
  std::string notification;
  void* context = nullptr;
};

}  // namespace

// Both the service and every Observer hold this by shared_ptr, so it lives until the last of them
// is gone; `trusted` is atomic so it can be read without the mutex.
struct InMemoryAccessibility::State {
  mutable std::mutex mutex;
  std::atomic<bool> trusted{false};
  std::map<std::int32_t, Application> applications;
  std::uint64_t nextElement = 1;

  // `handle` is weak, so the entry does not keep its Observer alive. A null `runLoop` means
  // detached, and post skips the entry.
  struct ObserverEntry {
    std::int32_t pid = 0;
    AXObserverCallback callback = nullptr;
    std::vector<Registration> registrations;
    AXRunLoop* runLoop = nullptr;
    std::weak_ptr<Observer> handle;
  };
  std::map<std::uint64_t, ObserverEntry> observers;
  std::uint64_t nextObserver = 1;

  // Numbers the parent before its children, depth first. On a fresh state, a window with two
  // children becomes e1, with children e2 and e3. The counter is shared by all applications, so
  // ids never repeat across pids.
  std::string insert(Application& app, const Node& node) {
    const std::string id = "e" + std::to_string(nextElement++);
    ElementData data{node.attributes, {}, node.childrenUnreadable};
    for (const auto& child : node.children) data.children.push_back(insert(app, child));
    app.elements[id] = std::move(data);
    return id;
  }

  // Copies the child ids before erasing, since the entry they live in is gone afterwards; an
  // unknown id ends the walk quietly.
  void erase(Application& app, const std::string& id) {
    auto it = app.elements.find(id);
    if (it == app.elements.end()) return;
    const auto children = it->second.children;
    app.elements.erase(it);
    for (const auto& child : children) erase(app, child);
  }
};

class InMemoryAccessibility::Observer : public AXObserver {
 public:
  Observer(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  // Removing the entry stops further deliveries, including ones already queued, which look it up
  // again before calling back.
  ~Observer() override {
    std::lock_guard lock(state_->mutex);
    state_->observers.erase(id_);
  }

  // Fails for an element of another pid, of a removed application or no longer in the tree.
  // Registering the same pair again replaces its context rather than adding a second entry.
  bool addNotification(const AXElement& element, const std::string& notification,
                       void* context) override {
    std::lock_guard lock(state_->mutex);
    // The entry exists for as long as this Observer does, since only the destructor erases it.
    auto& entry = state_->observers.at(id_);
    auto app = state_->applications.find(element.pid);
    if (element.pid != entry.pid || app == state_->applications.end() ||
        !app->second.elements.contains(element.id)) {
      return false;
    }
    auto& regs = entry.registrations;
    std::erase_if(regs, [&](const Registration& r) {
      return r.element == element && r.notification == notification;
    });
    regs.push_back({element, notification, context});
    return true;
  }

  void removeNotification(const AXElement& element, const std::string& notification) override {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->observers.at(id_).registrations, [&](const Registration& r) {
      return r.element == element && r.notification == notification;
    });
  }

  // Only the pointer is kept; until this is called, the observer hears nothing.
  void addRunLoopSource(AXRunLoop& runLoop) override {
    std::lock_guard lock(state_->mutex);
    state_->observers.at(id_).runLoop = &runLoop;
  }

  void removeRunLoopSource() override {
    std::lock_guard lock(state_->mutex);
    state_->observers.at(id_).runLoop = nullptr;
  }

 private:
  std::shared_ptr<State> state_;
  std::uint64_t id_;
};

InMemoryAccessibility::InMemoryAccessibility() : state_(std::make_shared<State>()) {}
InMemoryAccessibility::~InMemoryAccessibility() = default;

bool InMemoryAccessibility::isProcessTrusted() {
  return state_->trusted.load();
}

AXElement InMemoryAccessibility::applicationElement(std::int32_t pid) {
  return {pid, applicationID};
}

void InMemoryAccessibility::setMessagingTimeout(const AXElement& element, float seconds) {
  std::lock_guard lock(state_->mutex);
  if (auto app = state_->applications.find(element.pid); app != state_->applications.end()) {
    app->second.timeout = seconds;
  }
}

// Reads the delay and time-out under the lock, sleeps without it so the test can keep driving the
// tree, then looks everything up again. With a delay of 10 s and no time-out set, it sleeps 6000
// ms and answers nothing; with a delay of 100 ms, it sleeps 100 ms and reads.
std::optional<AXValue> InMemoryAccessibility::copyAttributeValue(const AXElement& element,
                                                                 const std::string& attribute) {
  std::chrono::milliseconds delay{0};
  float timeout = defaultMessagingTimeout;
  {
    std::lock_guard lock(state_->mutex);
    auto app = state_->applications.find(element.pid);
    if (app == state_->applications.end()) return std::nullopt;
    delay = app->second.delay;
    timeout = app->second.timeout.value_or(defaultMessagingTimeout);
  }
  if (delay.count() > 0) {
    // Seconds to whole milliseconds: 0.5 becomes 500.
    const auto limit =
        std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(timeout) * 1000));
    std::this_thread::sleep_for(std::min(delay, limit));
    if (delay > limit) return std::nullopt;
  }

  // The application may have been removed during the sleep, so it is found again.
  std::lock_guard lock(state_->mutex);
  auto app = state_->applications.find(element.pid);
  if (app == state_->applications.end()) return std::nullopt;
  auto& elements = app->second.elements;
  auto data = elements.find(element.id);
  if (data == elements.end()) return std::nullopt;
  auto listOf = [&](const std::vector<std::string>& ids) {
    std::vector<AXElement> list;
    for (const auto& id : ids) list.push_back({element.pid, id});
    return AXValue(std::move(list));
  };
  // For the application element, both attributes answer the windows in the order they were added.
  if (element.id == applicationID && (attribute == "AXWindows" || attribute == "AXChildren")) {
    return listOf(app->second.windows);
  }
  if (attribute == "AXChildren") {
    // Only "AXChildren" fails here; the element's other attributes still read.
    if (data->second.childrenUnreadable) return std::nullopt;
    return listOf(data->second.children);
  }
  auto value = data->second.attributes.find(attribute);
  if (value == data->second.attributes.end()) return std::nullopt;
  return value->second;
}

// Fails for an unknown pid, an application added as not observable, or a null callback.
std::shared_ptr<AXObserver> InMemoryAccessibility::createObserver(std::int32_t pid,
                                                                  AXObserverCallback callback) {
  std::lock_guard lock(state_->mutex);
  auto app = state_->applications.find(pid);
  if (app == state_->applications.end() || !app->second.observable || callback == nullptr) {
    return nullptr;
  }
  const std::uint64_t id = state_->nextObserver++;
  auto observer = std::make_shared<Observer>(state_, id);
  // The entry starts with no registrations and no run loop; the returned pointer is the Observer's
  // only owner.
  state_->observers[id] = State::ObserverEntry{pid, callback, {}, nullptr, observer};
  return observer;
}

void InMemoryAccessibility::setTrusted(bool trusted) {
  state_->trusted = trusted;
}

// Calling this again for a known pid only changes `observable`; try_emplace keeps the application
// element's attributes.
void InMemoryAccessibility::addApplication(std::int32_t pid, bool observable) {
  std::lock_guard lock(state_->mutex);
  auto& app = state_->applications[pid];
  app.observable = observable;
  app.elements.try_emplace(applicationID);
}

// Observers of the pid keep their entries and registrations, which registrationCount still counts.
void InMemoryAccessibility::removeApplication(std::int32_t pid) {
  std::lock_guard lock(state_->mutex);
  state_->applications.erase(pid);
}

void InMemoryAccessibility::setResponseDelay(std::int32_t pid, std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  // at() throws for a pid never added; the same holds in addWindow, setAttribute and find.
  state_->applications.at(pid).delay = delay;
}

AXElement InMemoryAccessibility::addWindow(std::int32_t pid, Node window) {
  std::lock_guard lock(state_->mutex);
  auto& app = state_->applications.at(pid);
  const std::string id = state_->insert(app, window);
  app.windows.push_back(id);
  return {pid, id};
}

AXElement InMemoryAccessibility::openWindow(std::int32_t pid, Node window) {
  // addWindow releases the lock before post takes it again; std::mutex is not recursive, so this
  // order is needed.
  const AXElement element = addWindow(pid, std::move(window));
  post(element, "AXWindowCreated");
  return element;
}

void InMemoryAccessibility::closeWindow(const AXElement& window) {
  {
    std::lock_guard lock(state_->mutex);
    auto app = state_->applications.find(window.pid);
    // An unknown pid posts nothing.
    if (app == state_->applications.end()) return;
    std::erase(app->second.windows, window.id);
    state_->erase(app->second, window.id);
  }
  // Posted after the elements are erased, so by the time any callback runs, reads of the window
  // answer no value.
  post(window, "AXUIElementDestroyed");
}

void InMemoryAccessibility::setAttribute(const AXElement& element, const std::string& attribute,
                                         AXValue value) {
  std::lock_guard lock(state_->mutex);
  state_->applications.at(element.pid).elements.at(element.id).attributes[attribute] =
      std::move(value);
}

// Collects deliveries under the lock and queues them on each run loop after releasing it. A
// registration matches once per post, so an observer registered on both the element and the
// application element is called twice.
void InMemoryAccessibility::post(const AXElement& element, const std::string& notification) {
  struct Delivery {
    std::uint64_t observer;
    std::weak_ptr<Observer> handle;
    AXObserverCallback callback;
    void* context;
    AXRunLoop* runLoop;
  };
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, entry] : state_->observers) {
      if (entry.pid != element.pid || entry.runLoop == nullptr) continue;
      for (const auto& r : entry.registrations) {
        // A registration on the application element hears that notification of every element.
        const bool matches = r.element == element || r.element.id == applicationID;
        if (matches && r.notification == notification) {
          deliveries.push_back({id, entry.handle, entry.callback, r.context, entry.runLoop});
        }
      }
    }
  }
  for (auto& d : deliveries) {
    // Captures State and Observer only weakly, so a queued delivery keeps neither alive and does
    // nothing once either is gone.
    d.runLoop->perform([state = std::weak_ptr<State>(state_), d, element, notification] {
      auto handle = d.handle.lock();
      auto s = state.lock();
      if (!handle || !s) return;
      {
        std::lock_guard lock(s->mutex);
        auto entry = s->observers.find(d.observer);
        // A source removed after the notification was queued delivers nothing more.
        if (entry == s->observers.end() || entry->second.runLoop == nullptr) return;
      }
      // Called without the lock, so the callback may read attributes or register again.
      d.callback(*handle, element, notification, d.context);
    });
  }
}

// Depth-first search in pre-order that holds the lock throughout; only string values are compared,
// and the root itself is tried first.
std::optional<AXElement> InMemoryAccessibility::find(const AXElement& root,
                                                     const std::string& attribute,
                                                     const std::string& text) const {
  std::lock_guard lock(state_->mutex);
  const auto& app = state_->applications.at(root.pid);
  std::function<std::optional<std::string>(const std::string&)> search =
      [&](const std::string& id) -> std::optional<std::string> {
    const auto& data = app.elements.at(id);
    if (auto v = data.attributes.find(attribute); v != data.attributes.end()) {
      if (const auto* s = std::get_if<std::string>(&v->second); s && *s == text) return id;
    }
    for (const auto& child : data.children) {
      if (auto hit = search(child)) return hit;
    }
    return std::nullopt;
  };
  if (auto id = search(root.id)) return AXElement{root.pid, *id};
  return std::nullopt;
}

std::size_t InMemoryAccessibility::registrationCount(std::int32_t pid) const {
  std::lock_guard lock(state_->mutex);
  std::size_t count = 0;
  for (const auto& [id, entry] : state_->observers) {
    // Detached observers count too.
    if (entry.pid == pid) count += entry.registrations.size();
  }
  return count;
}

std::size_t InMemoryAccessibility::attachedObserverCount(std::int32_t pid) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(
      state_->observers.begin(), state_->observers.end(),
      [&](const auto& e) { return e.second.pid == pid && e.second.runLoop != nullptr; }));
}

std::optional<float> InMemoryAccessibility::messagingTimeout(std::int32_t pid) const {
  std::lock_guard lock(state_->mutex);
  auto app = state_->applications.find(pid);
  // No value both for an unknown pid and for one whose time-out was never set.
  if (app == state_->applications.end()) return std::nullopt;
  return app->second.timeout;
}

}  // namespace trevio
