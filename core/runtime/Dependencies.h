#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/runtime/Clock.h"
#include "core/runtime/Date.h"
#include "core/runtime/IssueReporter.h"

namespace trevio {

// Each client type declares its key next to its definition by specialising this template:
//   template <> struct DependencyKey<WorkspaceClient> {
//     static constexpr std::string_view name = "workspaceClient";
//     static WorkspaceClient testValue();
//     static WorkspaceClient previewValue();
//   };
// The live value is attached from the application side with registerLiveValue(), or given by
// the key itself as `static T liveValue()` when the core can build it.
template <class T>
struct DependencyKey;

template <class T>
concept DependencyKeyed = requires {
  { DependencyKey<T>::name } -> std::convertible_to<std::string_view>;
  { DependencyKey<T>::testValue() } -> std::same_as<T>;
  { DependencyKey<T>::previewValue() } -> std::same_as<T>;
};

enum class DependencyContext { live, preview, test };

// The context the process runs in; live unless a test main or a preview sets it.
DependencyContext dependencyContext();
void setDependencyContext(DependencyContext context);

namespace detail {

struct LiveValueSlot {
  std::mutex mutex;
  std::function<std::any()> factory;
  std::any value;
  bool created = false;
};
LiveValueSlot& liveValueSlot(std::type_index key);

}  // namespace detail

// Attaches the live value of a key: `factory` runs once, at the first live read, and that value
// is answered to every later read. An empty factory takes the attached live value away.
template <DependencyKeyed T>
void registerLiveValue(std::function<T()> factory) {
  auto& slot = detail::liveValueSlot(typeid(T));
  std::lock_guard lock(slot.mutex);
  slot.factory = nullptr;
  if (factory) slot.factory = [factory = std::move(factory)] { return std::any(factory()); };
  slot.value.reset();
  slot.created = false;
}

template <class T>
concept KeyWithOwnLiveValue = requires {
  { DependencyKey<T>::liveValue() } -> std::same_as<T>;
};

// Whether a live read of the key finds a value: attached with registerLiveValue or given by the
// key itself.
template <DependencyKeyed T>
bool hasLiveValue() {
  if constexpr (KeyWithOwnLiveValue<T>) {
    return true;
  } else {
    auto& slot = detail::liveValueSlot(typeid(T));
    std::lock_guard lock(slot.mutex);
    return slot.created || static_cast<bool>(slot.factory);
  }
}

// A copyable map from key to value. Writing a key stores an override in this value only;
// copies made earlier keep their contents.
class DependencyRegistry {
 public:
  template <DependencyKeyed T>
  void set(T value) {
    overrides_[typeid(T)] = std::make_shared<const std::any>(std::move(value));
  }

  template <DependencyKeyed T>
  bool hasOverride() const {
    return overrides_.contains(typeid(T));
  }

  // The override when there is one, else the key's value for the current context.
  template <DependencyKeyed T>
  T get() const {
    if (const T* v = find<T>()) return *v;
    return contextValue<T>();
  }

  template <DependencyKeyed T>
  const T* find() const {
    auto it = overrides_.find(typeid(T));
    return it == overrides_.end() ? nullptr : std::any_cast<T>(it->second.get());
  }

  template <DependencyKeyed T>
  static T contextValue() {
    switch (dependencyContext()) {
      case DependencyContext::test:
        return DependencyKey<T>::testValue();
      case DependencyContext::preview:
        return DependencyKey<T>::previewValue();
      case DependencyContext::live:
        break;
    }
    auto& slot = detail::liveValueSlot(typeid(T));
    std::unique_lock lock(slot.mutex);
    if (!slot.created) {
      if constexpr (KeyWithOwnLiveValue<T>) {
        if (!slot.factory) slot.factory = [] { return std::any(DependencyKey<T>::liveValue()); };
      }
      if (!slot.factory) {
        // The start-up check keeps the application from getting here.
        lock.unlock();
        reportIssue("No live value for '" + std::string(DependencyKey<T>::name) +
                    "': answering with its test value");
        return DependencyKey<T>::testValue();
      }
      slot.value = slot.factory();
      slot.created = true;
    }
    return std::any_cast<T>(slot.value);
  }

  // The registry current on this thread: the innermost withDependencies(), else an empty one.
  static const DependencyRegistry& current();

 private:
  std::unordered_map<std::type_index, std::shared_ptr<const std::any>> overrides_;
};

namespace detail {
void pushRegistry(DependencyRegistry registry);
void popRegistry();
}  // namespace detail

// Runs `body` with `registry` as the current registry (features built inside capture it).
template <class F>
decltype(auto) withDependencies(DependencyRegistry registry, F&& body) {
  detail::pushRegistry(std::move(registry));
  struct Pop {
    ~Pop() { detail::popRegistry(); }
  } pop;
  return std::forward<F>(body)();
}

// Notes the key of every dependency field built on this thread while it is alive, so that the
// application can check at start-up, before anything reads them, that every key its state
// machines and windows read has a value to answer with.
class DependencyAudit {
 public:
  DependencyAudit();
  ~DependencyAudit();
  DependencyAudit(const DependencyAudit&) = delete;
  DependencyAudit& operator=(const DependencyAudit&) = delete;

  template <DependencyKeyed T>
  void note() {
    note(typeid(T), DependencyKey<T>::name, [](const DependencyRegistry& registry) {
      return registry.hasOverride<T>() || hasLiveValue<T>();
    });
  }

  // The names of the noted keys that `registry` does not override and that have no live value,
  // in the order they were first noted.
  std::vector<std::string> missingLiveValues(const DependencyRegistry& registry) const;

  // The audit noting on this thread, if any.
  static DependencyAudit* current();

 private:
  struct Key {
    std::type_index type;
    std::string_view name;
    bool (*provided)(const DependencyRegistry&);
  };
  void note(std::type_index type, std::string_view name,
            bool (*provided)(const DependencyRegistry&));

  std::vector<Key> keys_;
  DependencyAudit* outer_;
};

// A state machine's dependency field. It holds its key (through its type), where it was
// declared, and the registry current when the state machine was built. A read lays the
// registry current at that moment over the held one: the current override wins, then the
// held override, then the key's value for the context.
template <DependencyKeyed T>
class Dependency {
 public:
  Dependency(std::source_location declaredAt = std::source_location::current())  // NOLINT
      : held_(DependencyRegistry::current()), declaredAt_(declaredAt) {
    if (auto* audit = DependencyAudit::current()) audit->note<T>();
  }

  T get() const {
    if (const T* v = DependencyRegistry::current().template find<T>()) return *v;
    if (const T* v = held_.template find<T>()) return *v;
    return DependencyRegistry::contextValue<T>();
  }

  // `dep->endpoint(...)` reads the dependency and calls on the value read.
  auto operator->() const {
    struct Holder {
      T value;
      const T* operator->() const { return &value; }
    };
    if constexpr (requires(const T& t) { t.operator->(); }) {
      return get();
    } else {
      return Holder{get()};
    }
  }

  // For callable values such as the current date: `now()` reads anew at every call.
  template <class... Args>
  auto operator()(Args&&... args) const requires std::invocable<const T&, Args...> {
    return get()(std::forward<Args>(args)...);
  }

  const std::source_location& declaredAt() const { return declaredAt_; }

 private:
  DependencyRegistry held_;
  std::source_location declaredAt_;
};

// The continuous clock entry. Live: the system's continuous clock; tests install a TestClock.
template <>
struct DependencyKey<ClockRef> {
  static constexpr std::string_view name = "continuousClock";
  static ClockRef liveValue();
  static ClockRef testValue();
  static ClockRef previewValue();
};

// The current-date entry: every call reads the source again.
struct DateGenerator {
  std::function<Date()> generate;

  Date operator()() const { return generate(); }
  static DateGenerator constant(Date date) {
    return {[date] { return date; }};
  }
};

template <>
struct DependencyKey<DateGenerator> {
  static constexpr std::string_view name = "date";
  static DateGenerator liveValue();
  static DateGenerator testValue();
  static DateGenerator previewValue();
};

}  // namespace trevio
