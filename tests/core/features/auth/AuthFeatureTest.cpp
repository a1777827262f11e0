// Sign-in state: the session check, the sign-in window flag and sign-out, including checks
// that overlap a sign-out or each other.
#include "core/features/auth/AuthFeature.h"

#include <gtest/gtest.h>

#include <deque>

#include "core/runtime/TestStore.h"
#include "tests/support/core/HeldCalls.h"

namespace trevio {
namespace {

using testing::HeldCalls;
using Action = AuthFeature::Action;
using State = AuthFeature::State;

// The user each found session is expected to hold; states are compared against it by value.
const SignedInUser ada{"u1", "Ada", "ada@example.com", 3};

// Both counters are shared pointers so the client's closures and the test see the same deque and
// count, even after the client is copied into a store.
struct AuthFeatureTest : ::testing::Test {
  // Answers of AuthClient.check, in order.
  std::shared_ptr<std::deque<std::optional<SignedInUser>>> answers =
      std::make_shared<std::deque<std::optional<SignedInUser>>>();
  std::shared_ptr<int> signOuts = std::make_shared<int>(0);
  // Declared after answers and signOuts, so it is built from them; a test may replace its check or
  // signOut, but only before calling dependencies().
  AuthClient client = makeClient();

  AuthClient makeClient() const {
    AuthClient c;
    // Each check pops the front answer, so a test must queue one answer per check the feature
    // starts, in the order the checks run.
    c.check = [answers = answers]() -> Task<std::optional<SignedInUser>> {
      auto next = answers->front();
      answers->pop_front();
      co_return next;
    };
    c.signOut = [signOuts = signOuts]() -> Task<> {
      ++*signOuts;
      co_return;
    };
    return c;
  }
  auto dependencies() const {
    // Copies the client as it is at this call; later edits to client do not reach a store already
    // built.
    return [client = client](DependencyRegistry& r) { r.set(client); };
  }
};

TEST_F(AuthFeatureTest, AFreshStateIsSignedOutAndNotChecking) {
  const State state;
  EXPECT_FALSE(state.user);
  EXPECT_FALSE(state.isChecking);
  EXPECT_FALSE(state.signInPresented);
  EXPECT_FALSE(state.isSignedIn());
}

// A check started by SignInRedirected answers with the second CheckResponse field set to true, and
// an empty answer then also brings the window back with an empty SignInFailure.
TEST_F(AuthFeatureTest, TheLaunchCheckSignsInAndALaterEmptyAnswerSignsOut) {
  *answers = {ada, std::nullopt};
  TestStore<AuthFeature> store(State{}, dependencies());

  store.send(Action{Action::OnTask{}}, [](State& s) { s.isChecking = true; });
  store.receive(Action{Action::CheckResponse{ada}}, [](State& s) {
    s.isChecking = false;
    s.user = ada;
  });
  EXPECT_TRUE(store.state().isSignedIn());

  store.send(Action{Action::SignInRedirected{}}, [](State& s) { s.isChecking = true; });
  store.receive(Action{Action::CheckResponse{std::nullopt, true}}, [](State& s) {
    s.isChecking = false;
    s.user.reset();
    s.signInPresented = true;
    s.signInFailure = AuthFeature::SignInFailure{};
  });
  EXPECT_FALSE(store.state().isSignedIn());
}

// A sign-in that does not end signed in brings the window back with the reason; signing in
// again, cancelling or the next sign-in clear it. A failed launch check only signs out.
TEST_F(AuthFeatureTest, ASignInWithoutAUserComesBackToSayWhy) {
  const Error offline(Error::URLLoading{-1009, "The Internet connection appears to be offline."});
  struct Case {
    const char* name;
    Action start;
    bool fails;  // the check throws `offline`; else it answers no user
    std::optional<AuthFeature::SignInFailure> failure;
  };
  // Only the two sign-in cases reach the retry part below; the launch case ends once the user is
  // reset.
  const Case cases[] = {
      {"after a sign-in, failed", Action{Action::SignInRedirected{}}, true,
       AuthFeature::SignInFailure{offline}},
      {"after a sign-in, signed out", Action{Action::SignInRedirected{}}, false,
       AuthFeature::SignInFailure{}},
      {"at launch, failed", Action{Action::OnTask{}}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The held calls wait until the test answers or fails them by index, so each check's result is
    // chosen at a point the test picks.
    HeldCalls<std::optional<SignedInUser>> checks;
    client.check = checks.endpoint();
    State initial;
    initial.user = ada;
    // Built after client.check is replaced, so this store's dependencies hold the held endpoint.
    TestStore<AuthFeature> store(initial, dependencies());
    store.send(c.start, [](State& s) { s.isChecking = true; });
    // Works out to true for both SignInRedirected cases (first: failure set; second: fails is
    // false) and false only for the launch case.
    const bool afterSignIn = c.failure.has_value() || !c.fails;
    std::optional<Error> error;
    if (c.fails) {
      checks.fail(0, offline);
      error = offline;
    } else {
      checks.answer(0, std::nullopt);
    }
    // The error is carried only when the check threw; an empty answer sends none.
    store.receive(Action{Action::CheckResponse{std::nullopt, afterSignIn, error}}, [&](State& s) {
      s.isChecking = false;
      s.user.reset();
      if (c.failure) {
        s.signInPresented = true;
        s.signInFailure = c.failure;
      }
    });
    if (!c.failure) continue;
    // Retrying loads the sign-in page again, after a refusal once the web session is cleared;
    // cancelling closes the window.
    const bool refused = !c.fails;
    // Counts sign-outs from here, so the check below sees only what this retry triggered: one
    // clearing after a refusal, none after a failure.
    const int signOutsBefore = *signOuts;
    store.send(Action{Action::SignInTapped{}}, [&](State& s) {
      s.signInFailure.reset();
      s.clearingSession = refused;
    });
    if (refused) {
      store.receive(Action{Action::SessionCleared{}}, [](State& s) { s.clearingSession = false; });
    }
    EXPECT_EQ(*signOuts - signOutsBefore, refused ? 1 : 0);
    // A redirect while the window shows closes it and starts check number 1.
    store.send(Action{Action::SignInRedirected{}}, [](State& s) {
      s.signInPresented = false;
      s.isChecking = true;
    });
    checks.answer(1, std::nullopt);
    store.receive(Action{Action::CheckResponse{std::nullopt, true}}, [](State& s) {
      s.isChecking = false;
      s.signInPresented = true;
      s.signInFailure = AuthFeature::SignInFailure{};
    });
    // Cancelling closes the window and drops the reason together.
    store.send(Action{Action::SignInPresented{false}}, [](State& s) {
      s.signInPresented = false;
      s.signInFailure.reset();
    });
    // The next sign-in that finds the user ends signed in, window closed.
    store.send(Action{Action::SignInTapped{}}, [](State& s) { s.signInPresented = true; });
    store.send(Action{Action::SignInRedirected{}}, [](State& s) {
      s.signInPresented = false;
      s.isChecking = true;
    });
    // Check number 2, the third held call of this case.
    checks.answer(2, ada);
    store.receive(Action{Action::CheckResponse{ada, true}}, [](State& s) {
      s.isChecking = false;
      s.user = ada;
    });
    store.finish();
  }
}

// The clearing before a retried sign-in is started once, and its end lets the page load whether
// the window was closed and opened again meanwhile, and whether the clearing failed.
TEST_F(AuthFeatureTest, TheSessionIsClearedOnceForARetryAndItsEndLetsThePageLoad) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the clearing fails" : "the clearing ends");
    *answers = {std::nullopt};
    HeldCalls<Unit> clears;
    // Each clearing stays running until the test settles call 0, so the window can close, reopen
    // and be refused again while it is pending.
    client.signOut = [wait = clears.endpoint()]() -> Task<> { co_await wait(); };
    State initial;
    initial.signInPresented = true;
    // An empty failure with the window shown marks a refusal, which makes the next tap start a
    // clearing.
    initial.signInFailure = AuthFeature::SignInFailure{};
    TestStore<AuthFeature> store(initial, dependencies());

    store.send(Action{Action::SignInTapped{}}, [](State& s) {
      s.signInFailure.reset();
      s.clearingSession = true;
    });
    store.send(Action{Action::SignInPresented{false}}, [](State& s) { s.signInPresented = false; });
    store.send(Action{Action::SignInTapped{}}, [](State& s) { s.signInPresented = true; });
    // Refused again meanwhile (a sign-in the URL scheme reported): the same clearing is awaited.
    store.send(Action{Action::SignInRedirected{}}, [](State& s) {
      s.signInPresented = false;
      s.isChecking = true;
    });
    store.receive(Action{Action::CheckResponse{std::nullopt, true}}, [](State& s) {
      s.isChecking = false;
      s.signInPresented = true;
      s.signInFailure = AuthFeature::SignInFailure{};
    });
    // The failure is dropped but clearingSession is already true, so no second clearing starts,
    // which the count below confirms.
    store.send(Action{Action::SignInTapped{}}, [](State& s) { s.signInFailure.reset(); });
    // ASSERT stops this pass before call 0 is settled if the count is wrong.
    ASSERT_EQ(clears.count(), 1u);

    if (fails) {
      clears.fail(0, Error(Error::Other{"test", 1, "the profile is gone"}));
    } else {
      clears.answer(0, Unit{});
    }
    // Both outcomes send the same SessionCleared, which ends clearingSession.
    store.receive(Action{Action::SessionCleared{}}, [](State& s) { s.clearingSession = false; });
    store.finish();
  }
}

TEST_F(AuthFeatureTest, TheSignInWindowFlag) {
  struct Case {
    const char* name;
    bool presentedBefore;
    Action action;
    bool presentedAfter;
    bool checks;
  };
  // Only the two redirect cases start a check; every case sets the flag without changing the user.
  const Case cases[] = {
      {"tapped", false, Action{Action::SignInTapped{}}, true, false},
      {"tapped twice", true, Action{Action::SignInTapped{}}, true, false},
      {"cancelled", true, Action{Action::SignInPresented{false}}, false, false},
      {"shown by the window", false, Action{Action::SignInPresented{true}}, true, false},
      {"redirected while shown", true, Action{Action::SignInRedirected{}}, false, true},
      {"redirected by the URL scheme", false, Action{Action::SignInRedirected{}}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *answers = {ada};
    State initial;
    initial.user = ada;  // the window never touches the user
    initial.signInPresented = c.presentedBefore;
    TestStore<AuthFeature> store(initial, dependencies());
    store.send(c.action, [&](State& s) {
      s.signInPresented = c.presentedAfter;
      s.isChecking = c.checks;
    });
    if (c.checks) {
      // The answer matches the user already held, so only isChecking changes.
      store.receive(Action{Action::CheckResponse{ada, true}},
                    [](State& s) { s.isChecking = false; });
    }
    store.finish();
  }
}

TEST_F(AuthFeatureTest, SignOutKeepsTheUserUntilTheCookiesAreGone) {
  State initial;
  initial.user = ada;
  initial.signInPresented = true;
  TestStore<AuthFeature> store(initial, dependencies());

  // No state change is expected yet: the user stays until the client's signOut has run and
  // SignedOut comes back.
  store.send(Action{Action::SignOutTapped{}});
  // Only the user is cleared; the window flag stays true.
  store.receive(Action{Action::SignedOut{}}, [](State& s) { s.user.reset(); });
  EXPECT_EQ(*signOuts, 1);
}

TEST_F(AuthFeatureTest, SignedOutDuringACheckLeavesTheCheckToDecide) {
  HeldCalls<std::optional<SignedInUser>> checks;
  client.check = checks.endpoint();
  State initial;
  initial.user = ada;
  TestStore<AuthFeature> store(initial, dependencies());

  store.send(Action{Action::SignInRedirected{}}, [](State& s) { s.isChecking = true; });
  store.send(Action{Action::SignOutTapped{}});
  store.receive(Action{Action::SignedOut{}}, [](State& s) { s.user.reset(); });
  // The sign-out does not end the running check.
  EXPECT_TRUE(store.state().isChecking);

  // The check was answered while the cookie still existed: the user is signed in again.
  checks.answer(0, ada);
  store.receive(Action{Action::CheckResponse{ada, true}}, [](State& s) {
    s.isChecking = false;
    s.user = ada;
  });
}

// The launch check and a sign-in check run at once; each answer is applied as it arrives.
TEST_F(AuthFeatureTest, OfTwoChecksInFlightTheLastAnswerWins) {
  struct Case {
    const char* name;
    std::optional<SignedInUser> first;
    std::optional<SignedInUser> second;
  };
  const Case cases[] = {{"user then none", ada, std::nullopt},
                        {"none then user", std::nullopt, ada}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldCalls<std::optional<SignedInUser>> checks;
    client.check = checks.endpoint();
    TestStore<AuthFeature> store(State{}, dependencies());

    store.send(Action{Action::OnTask{}}, [](State& s) { s.isChecking = true; });
    // No change is expected: isChecking is already true and the window is not shown.
    store.send(Action{Action::SignInRedirected{}});
    ASSERT_EQ(checks.count(), 2u);

    // The first answer already ends "checking" although the second check still runs.
    checks.answer(0, c.first);
    store.receive(Action{Action::CheckResponse{c.first}}, [&](State& s) {
      s.isChecking = false;
      s.user = c.first;
    });
    // The sign-in's own check decides whether the window comes back.
    checks.answer(1, c.second);
    // isChecking is already false from the first answer, so only the user and the window change.
    store.receive(Action{Action::CheckResponse{c.second, true}}, [&](State& s) {
      s.user = c.second;
      if (!c.second) {
        s.signInPresented = true;
        s.signInFailure = AuthFeature::SignInFailure{};
      }
    });
    store.finish();
  }
}

}  // namespace
}  // namespace trevio
