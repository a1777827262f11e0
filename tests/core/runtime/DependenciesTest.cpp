// The registry and the client convention: overrides and copies, resolution order of a
// dependency field, live values created once, and unimplemented endpoints.
#include "core/runtime/Dependencies.h"

#include <gtest/gtest.h>

#include "core/runtime/Endpoint.h"
#include "core/runtime/ManualExecutor.h"

namespace trevio {
namespace registry_test {

// Two small clients proving the mechanism: one of each endpoint kind.
constexpr unsigned kGreetingDeclaredAt = __LINE__ + 3;
struct GreetingClient {
  std::function<std::optional<std::string>(std::string)> greeting =
      TREVIO_UNIMPLEMENTED("GreetingClient.greeting");
  // An unreplaced endpoint answers a neutral value and reports itself, as the endpoint tests
  // check: false here, nullopt for greeting, an empty vector for numbers, and nothing for poke.
  std::function<bool()> isReady = TREVIO_UNIMPLEMENTED("GreetingClient.isReady");
  std::function<std::vector<int>()> numbers = TREVIO_UNIMPLEMENTED("GreetingClient.numbers");
  std::function<void(int)> poke = TREVIO_UNIMPLEMENTED("GreetingClient.poke");
  // Awaited while unimplemented, this yields 0, the neutral int.
  AsyncEndpoint<int(int)> doubled = TREVIO_UNIMPLEMENTED("GreetingClient.doubled");
  // The unimplemented stream ends without yielding anything, so a reader's loop finishes on its
  // first next().
  std::function<AsyncStream<int>()> events = TREVIO_UNIMPLEMENTED("GreetingClient.events");
  // The answering form still reports each call but returns what the lambda builds. Because n is
  // static, the count is shared by every GreetingClient and every call: "ticket-1", then
  // "ticket-2", and so on.
  AsyncEndpoint<std::string()> ticket = TREVIO_UNIMPLEMENTED_ANSWERING("GreetingClient.ticket", [] {
    static int n = 0;
    return "ticket-" + std::to_string(++n);
  });
  // The throwing form reports under the full "GreetingClient.upload" name and then throws an
  // UnimplementedEndpointError carrying only "upload".
  AsyncEndpoint<std::string(std::string)> upload =
      TREVIO_UNIMPLEMENTED_THROWING("GreetingClient.upload");
};

// If next is left unreplaced, it answers 0 and reports once per call, which the first registry
// test relies on.
struct CounterClient {
  std::function<int()> next = TREVIO_UNIMPLEMENTED("CounterClient.next");
};

}  // namespace registry_test

using registry_test::CounterClient;
using registry_test::GreetingClient;

// The key's name is the text used by the audit and by the live-fallback message. Both of its
// values leave every endpoint unimplemented.
template <>
struct DependencyKey<GreetingClient> {
  static constexpr std::string_view name = "greetingClient";
  static GreetingClient testValue() { return {}; }
  static GreetingClient previewValue() { return {}; }
};

template <>
struct DependencyKey<CounterClient> {
  static constexpr std::string_view name = "counterClient";
  static CounterClient testValue() { return {}; }
  // The preview value answers -1, which tells a preview read apart from a test read, since an
  // unimplemented next answers 0.
  static CounterClient previewValue() {
    return {[] { return -1; }};
  }
};

namespace {

// Drives a task to completion on its own ManualExecutor and returns the result, or rethrows the
// error passed to spawn's error handler. It only works for tasks that finish while the executor
// runs until idle, because nothing else advances them.
template <class T>
T runTask(Task<T> task) {
  auto executor = std::make_shared<ManualExecutor>();
  std::optional<T> out;
  std::exception_ptr error;
  // The wrapper coroutine writes into out by reference. This is sound only because runUntilIdle
  // finishes before out leaves scope.
  spawn([](Task<T> t, std::optional<T>& o) -> Task<> { o = co_await std::move(t); }(std::move(task),
                                                                                    out),
        TaskContext{executor, CancelToken::make()}, [&](std::exception_ptr e) { error = e; });
  executor->runUntilIdle();
  if (error) std::rethrow_exception(error);
  return *out;
}

// Copying a registry gives an independent value. The override set on after is not seen by before,
// which falls back to CounterClient's test value; that value's unimplemented next answers 0 and
// reports.
TEST(Registry, AnOverrideLivesInOneValueOnly) {
  DependencyRegistry before;
  DependencyRegistry after = before;
  after.set(CounterClient{[] { return 7; }});
  EXPECT_EQ(after.get<CounterClient>().next(), 7);

  IssueCollector issues;
  EXPECT_EQ(before.get<CounterClient>().next(), 0);
  EXPECT_EQ(issues.messages(), std::vector<std::string>{"Unimplemented: 'CounterClient.next'"});
}

// The field keeps the registry that was current when it was built (held, answering 1). When it is
// read inside another withDependencies, that current registry takes precedence (2). Once that
// scope ends, the field answers 1 again.
TEST(Registry, ADependencyFieldLaysTheCurrentRegistryOverTheOneItHolds) {
  DependencyRegistry held;
  held.set(CounterClient{[] { return 1; }});
  auto field = withDependencies(held, [] { return Dependency<CounterClient>(); });
  EXPECT_EQ(field->next(), 1);

  DependencyRegistry current;
  current.set(CounterClient{[] { return 2; }});
  withDependencies(current, [&] { EXPECT_EQ(field->next(), 2); });
  EXPECT_EQ(field->next(), 1);
}

// The dependency context is process-wide, so the test ends by setting it back to test for the
// tests that follow. The live factory runs once, on the first live read, and its value then serves
// the second read too.
TEST(Registry, TheContextPicksTestPreviewOrLiveValues) {
  DependencyRegistry empty;
  setDependencyContext(DependencyContext::preview);
  EXPECT_EQ(empty.get<CounterClient>().next(), -1);

  int created = 0;
  registerLiveValue<CounterClient>([&] {
    ++created;
    return CounterClient{[] { return 42; }};
  });
  setDependencyContext(DependencyContext::live);
  EXPECT_EQ(empty.get<CounterClient>().next(), 42);
  EXPECT_EQ(empty.get<CounterClient>().next(), 42);
  setDependencyContext(DependencyContext::test);
  EXPECT_EQ(created, 1);
}

// The application's start-up check: the keys the state machines built under the audit read,
// and which of them neither the registry nor a live value answers.
TEST(Registry, AnAuditNamesTheKeysThatNothingWouldAnswer) {
  // Building Machine while the audit exists records each key that its Dependency fields read.
  // counterAgain reads the same key as counter, and the expected list names that key only once.
  struct Machine {
    Dependency<GreetingClient> greeting;
    Dependency<CounterClient> counter;
    Dependency<ClockRef> clock;  // its key has a live value of its own
    Dependency<CounterClient> counterAgain;
  };
  // An empty factory registers no live value, so counterClient counts as unanswered, just as in
  // the last step below.
  registerLiveValue<CounterClient>({});
  DependencyRegistry registry;
  DependencyAudit audit;
  [[maybe_unused]] const Machine machine;
  EXPECT_EQ(audit.missingLiveValues(registry),
            (std::vector<std::string>{"greetingClient", "counterClient"}));

  // greetingClient is now answered by the registry entry and counterClient by the live factory, so
  // nothing is missing.
  registry.set(GreetingClient{});
  registerLiveValue<CounterClient>([] { return CounterClient{[] { return 1; }}; });
  EXPECT_EQ(audit.missingLiveValues(registry), std::vector<std::string>{});
  registerLiveValue<CounterClient>({});
  EXPECT_EQ(audit.missingLiveValues(registry), std::vector<std::string>{"counterClient"});
}

// Should a key be read all the same, the fallback is reported, not silent.
TEST(Registry, ALiveReadWithoutALiveValueSaysSo) {
  // Clears any live value left by earlier tests, so the live read below must fall back to the test
  // value and report that.
  registerLiveValue<CounterClient>({});
  IssueCollector issues;
  setDependencyContext(DependencyContext::live);
  DependencyRegistry().get<CounterClient>();
  setDependencyContext(DependencyContext::test);
  EXPECT_EQ(
      issues.messages(),
      std::vector<std::string>{"No live value for 'counterClient': answering with its test value"});
}

// Each use of the field calls the stored generator again instead of keeping the first date, so two
// uses make two reads.
TEST(Registry, TheDateEntryIsReadAnewAtEveryUse) {
  int reads = 0;
  DependencyRegistry r;
  r.set(DateGenerator{[&] { return Date{static_cast<double>(++reads)}; }});
  auto now = withDependencies(r, [] { return Dependency<DateGenerator>(); });
  EXPECT_EQ(now() - now(), -1.0);
  EXPECT_EQ(reads, 2);
}

// Every call reports, so both ticket calls appear. The messages follow call order, and events
// comes last because it is called when the spawn arguments are built.
TEST(Endpoint, UnimplementedEndpointsReportOnceAndAnswerTheirNeutralValue) {
  GreetingClient client;
  IssueCollector issues;
  EXPECT_EQ(client.greeting("hi"), std::nullopt);
  EXPECT_FALSE(client.isReady());
  EXPECT_TRUE(client.numbers().empty());
  client.poke(1);
  EXPECT_EQ(runTask(client.doubled(4)), 0);
  const auto first = runTask(client.ticket());
  // The answering lambda's static counter makes the two tickets differ.
  EXPECT_NE(runTask(client.ticket()), first);  // a fresh value per call

  auto executor = std::make_shared<ManualExecutor>();
  bool ended = false;
  // The stream ends at once, so the loop exits on its first next(). ended only turns true once the
  // executor has run.
  spawn(
      [](AsyncStream<int> s, bool& done) -> Task<> {
        while (co_await s.next()) {
        }
        done = true;
      }(client.events(), ended),
      TaskContext{executor, CancelToken::make()});
  executor->runUntilIdle();
  EXPECT_TRUE(ended);

  EXPECT_EQ(issues.messages(), (std::vector<std::string>{
                                   "Unimplemented: 'GreetingClient.greeting'",
                                   "Unimplemented: 'GreetingClient.isReady'",
                                   "Unimplemented: 'GreetingClient.numbers'",
                                   "Unimplemented: 'GreetingClient.poke'",
                                   "Unimplemented: 'GreetingClient.doubled'",
                                   "Unimplemented: 'GreetingClient.ticket'",
                                   "Unimplemented: 'GreetingClient.ticket'",
                                   "Unimplemented: 'GreetingClient.events'",
                               }));
  // The report points at the endpoint's declaration.
  EXPECT_NE(issues.issues().front().file.find("DependenciesTest.cpp"), std::string::npos);
  // The first issue is the greeting call, whose recorded line is the macro call under
  // kGreetingDeclaredAt, three lines below that constant.
  EXPECT_EQ(issues.issues().front().line, registry_test::kGreetingDeclaredAt);
}

// The report names the client too; the error the caller catches carries the endpoint's own name.
TEST(Endpoint, AnUnimplementedThrowingEndpointThrowsAnErrorNamingIt) {
  GreetingClient client;
  IssueCollector issues;
  // runTask rethrows the error the task ended with, so the catch below sees the endpoint's own
  // exception type.
  try {
    runTask(client.upload("a.wav"));
    FAIL() << "expected a throw";
  } catch (const UnimplementedEndpointError& e) {
    EXPECT_EQ(e.endpoint, "upload");
    EXPECT_STREQ(e.what(), "Unimplemented: 'upload'");
  }
  EXPECT_EQ(issues.messages(), std::vector<std::string>{"Unimplemented: 'GreetingClient.upload'"});
}

// Assigning a coroutine lambda replaces that one field; every other field keeps its unimplemented
// default.
TEST(Endpoint, ReplacingOneEndpointLeavesTheOthersUnimplemented) {
  GreetingClient client;
  client.doubled = [](int x) -> Task<int> { co_return x * 2; };
  IssueCollector issues;
  EXPECT_EQ(runTask(client.doubled(21)), 42);
  EXPECT_FALSE(client.isReady());
  EXPECT_EQ(issues.messages(), std::vector<std::string>{"Unimplemented: 'GreetingClient.isReady'"});
}

// The client is destroyed while doubled is suspended in its sleep. The result depends on the
// running call keeping its own copies of clock and factor.
TEST(Endpoint, AnAsyncEndpointKeepsItsCapturesAliveWhileItRuns) {
  auto executor = std::make_shared<ManualExecutor>();
  auto clock = std::make_shared<TestClock>(executor);
  std::optional<int> result;
  {
    GreetingClient client;
    client.doubled = [clock, factor = std::make_shared<int>(2)](int x) -> Task<int> {
      co_await clock->sleep(Duration::seconds(1));
      // x** factor parses as x * *factor, so 5 * 2 = 10.
      co_return x** factor;
    };
    spawn([](Task<int> t, std::optional<int>& out) -> Task<> { out = co_await std::move(t); }(
                                                       client.doubled(5), result),
          TaskContext{executor, CancelToken::make()});
  }  // the client is gone while the call sleeps
  // Advancing the test clock by the full second wakes the sleeper and lets the call finish, all
  // through the same executor.
  clock->advance(Duration::seconds(1));
  EXPECT_EQ(result, 10);
}

}  // namespace
}  // namespace trevio
