#pragma once

#include "core/features/app/AppFeature.h"
#include "core/features/auth/AuthFeature.h"
#include "core/features/environment/EnvironmentFeature.h"
#include "core/features/onboarding/OnboardingFeature.h"
#include "core/features/upload/UploadFeature.h"
#include "core/runtime/ScopedStore.h"
#include "core/runtime/Store.h"

namespace trevio {

// The part of the root store each window reads and drives.
using UploadStore = ScopedStore<UploadFeature::State, UploadFeature::Action>;
using OnboardingStore = ScopedStore<OnboardingFeature::State, OnboardingFeature::Action>;
using AuthStore = ScopedStore<AuthFeature::State, AuthFeature::Action>;
using EnvironmentStore = ScopedStore<EnvironmentFeature::State, EnvironmentFeature::Action>;

struct WindowStores {
  // The open upload panel (absent while none is open); its actions go to the panel as
  // presented actions, which the root drops while no panel is open.
  UploadStore upload;
  OnboardingStore onboarding;
  AuthStore auth;
  EnvironmentStore environment;

  // Views of `root`, which must outlive them.
  static WindowStores of(Store<AppFeature>& root);
};

}  // namespace trevio
