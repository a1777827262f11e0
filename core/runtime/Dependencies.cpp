/*
 * Holds the process-wide dependency context, a lazily created live-value slot per key type, and
 * two per-thread chains: the registry stack that withDependencies pushes and pops, and the nested
 * DependencyAudit objects. It also gives the clock and date keys their live, test and preview
 * values.
 */
#include "core/runtime/Dependencies.h"

#include <atomic>
#include <chrono>
#include <map>
#include <utility>
#include <vector>

namespace trevio {
namespace {

// One atomic shared by every thread, so a context set on one thread applies to reads on all
// threads.
std::atomic<DependencyContext>& contextStorage() {
  static std::atomic<DependencyContext> context{DependencyContext::live};
  return context;
}

std::vector<DependencyRegistry>& registryStack() {
  // Per thread: each thread sees only registries pushed by its own withDependencies calls.
  thread_local std::vector<DependencyRegistry> stack;
  return stack;
}

}  // namespace

DependencyContext dependencyContext() {
  return contextStorage().load();
}
void setDependencyContext(DependencyContext context) {
  contextStorage().store(context);
}

namespace detail {

// Slots are made on first request and never erased, so the returned reference stays valid after
// the lock is released. The static mutex guards only the map; each slot's own mutex guards its
// contents.
LiveValueSlot& liveValueSlot(std::type_index key) {
  static std::mutex mutex;
  static std::map<std::type_index, std::unique_ptr<LiveValueSlot>> slots;
  std::lock_guard lock(mutex);
  auto& slot = slots[key];
  if (!slot) slot = std::make_unique<LiveValueSlot>();
  return *slot;
}

void pushRegistry(DependencyRegistry registry) {
  registryStack().push_back(std::move(registry));
}
void popRegistry() {
  registryStack().pop_back();
}

}  // namespace detail

const DependencyRegistry& DependencyRegistry::current() {
  // With nothing pushed on this thread, reads fall through this empty registry to the context
  // values.
  static const DependencyRegistry empty;
  const auto& stack = registryStack();
  return stack.empty() ? empty : stack.back();
}

namespace {
DependencyAudit*& currentAudit() {
  thread_local DependencyAudit* audit = nullptr;
  return audit;
}
}  // namespace

// The new audit becomes current and the previous one is kept; the destructor restores it, so
// audits must end in reverse order on their own thread.
DependencyAudit::DependencyAudit() : outer_(std::exchange(currentAudit(), this)) {}

DependencyAudit::~DependencyAudit() {
  currentAudit() = outer_;
}

DependencyAudit* DependencyAudit::current() {
  return currentAudit();
}

void DependencyAudit::note(std::type_index type, std::string_view name,
                           bool (*provided)(const DependencyRegistry&)) {
  // A type already noted is skipped, which keeps the first-noted order without duplicates.
  for (const auto& key : keys_) {
    if (key.type == type) return;
  }
  keys_.push_back({type, name, provided});
}

std::vector<std::string> DependencyAudit::missingLiveValues(
    const DependencyRegistry& registry) const {
  std::vector<std::string> missing;
  for (const auto& key : keys_) {
    if (!key.provided(registry)) missing.emplace_back(key.name);
  }
  return missing;
}

ClockRef DependencyKey<ClockRef>::liveValue() {
  return std::make_shared<LiveClock>();
}
ClockRef DependencyKey<ClockRef>::testValue() {
  return std::make_shared<UnimplementedClock>();
}
ClockRef DependencyKey<ClockRef>::previewValue() {
  return std::make_shared<LiveClock>();
}

DateGenerator DependencyKey<DateGenerator>::liveValue() {
  return {[] {
    // The span since the system clock's epoch becomes fractional seconds.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return Date{std::chrono::duration<double>(now).count()};
  }};
}
DateGenerator DependencyKey<DateGenerator>::testValue() {
  return {[] {
    reportIssue("Unimplemented: 'DateGenerator.now'");
    return Date{};
  }};
}
DateGenerator DependencyKey<DateGenerator>::previewValue() {
  return liveValue();
}

}  // namespace trevio
