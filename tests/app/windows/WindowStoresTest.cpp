// The parts of the root store the windows are given.
#include <gtest/gtest.h>

#include "app/windows/WindowStores.h"
#include "core/runtime/ManualExecutor.h"

namespace trevio {
namespace {

TEST(WindowStoresTest, EachWindowReadsAndDrivesItsPartOfTheRoot) {
  auto executor = std::make_shared<ManualExecutor>();
  Store<AppFeature> root(
      AppFeature::State({}, {}, EnvironmentFeature::State(), OnboardingFeature::State()), executor);
  const WindowStores stores = WindowStores::of(root);
  EXPECT_EQ(stores.upload.state(), nullptr);
  EXPECT_EQ(stores.onboarding.state(), &root.state().onboarding);
  EXPECT_EQ(stores.environment.state(), &root.state().environment);

  int authChanges = 0;
  auto observation = stores.auth.observe([&](const AuthFeature::State*) { ++authChanges; });
  stores.auth.send({AuthFeature::Action::SignInPresented{true}});
  EXPECT_TRUE(root.state().auth.signInPresented);
  EXPECT_EQ(authChanges, 1);
  // A form event while no panel is open reaches nobody.
  stores.upload.send({UploadFeature::Action::Web{{WebEvent::HeightChanged{300}}}});
  EXPECT_FALSE(root.state().upload.isPresented());
}

}  // namespace
}  // namespace trevio
