#pragma once

namespace trevio {

// Builds one visitor from several lambdas, for std::visit over an action or a case variant.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace trevio
