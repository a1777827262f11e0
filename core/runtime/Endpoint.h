#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/runtime/AsyncStream.h"
#include "core/runtime/IssueReporter.h"
#include "core/runtime/Task.h"

namespace trevio {

// An asynchronous endpoint of a client: a callable answering a Task. The callable is kept
// alive by every call's task, so a coroutine lambda's captures stay valid while it runs even
// when the client it came from is gone.
template <class Signature>
class AsyncEndpoint;

template <class R, class... Args>
class AsyncEndpoint<R(Args...)> {
 public:
  using Function = std::function<Task<R>(Args...)>;

  template <class F>
  requires(!std::same_as<std::decay_t<F>, AsyncEndpoint> &&
           std::is_invocable_r_v<Task<R>, F&, Args...>)
      AsyncEndpoint(F f)  // NOLINT(google-explicit-constructor): assigned from lambdas in tests
      : function_(std::make_shared<const Function>(std::move(f))) {}

  Task<R> operator()(Args... args) const { return call(function_, std::move(args)...); }

 private:
  static Task<R> call(std::shared_ptr<const Function> function, Args... args) {
    if constexpr (std::is_void_v<R>) {
      co_await (*function)(std::move(args)...);
    } else {
      co_return co_await (*function)(std::move(args)...);
    }
  }

  std::shared_ptr<const Function> function_;
};

// What a throwing endpoint throws when it is unimplemented.
struct UnimplementedEndpointError : std::runtime_error {
  explicit UnimplementedEndpointError(const std::string& endpoint)
      : std::runtime_error("Unimplemented: '" + endpoint + "'"), endpoint(endpoint) {}
  std::string endpoint;
};

// An endpoint's name with the place it is declared. Client declarations use the
// TREVIO_UNIMPLEMENTED macros below, which record the declaration's own file and line
// (std::source_location in a default member initializer names the constructor instead).
struct EndpointName {
  EndpointName(const char* name,  // NOLINT(google-explicit-constructor)
               std::source_location at = std::source_location::current())
      : name(name), file(at.file_name()), line(at.line()) {}
  EndpointName(const char* name, const char* file, unsigned line)
      : name(name), file(file), line(line) {}

  std::string name;
  const char* file;
  unsigned line;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsStream : std::false_type {};
template <class T>
struct IsStream<AsyncStream<T>> : std::true_type {};

// The neutral value of a result type: absent, false, 0, empty, an already finished stream.
template <class R>
R neutralValue() {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (IsOptional<R>::value) {
    return std::nullopt;
  } else if constexpr (std::is_same_v<R, bool>) {
    return false;
  } else if constexpr (std::is_arithmetic_v<R>) {
    return R(0);
  } else if constexpr (IsStream<R>::value) {
    return R::finished();
  } else if constexpr (requires(R r) {
                         r.empty();
                         r.begin();
                       }) {
    return R{};
  } else {
    static_assert(sizeof(R) == 0, "this result type has no neutral value: name one explicitly");
  }
}

inline void reportUnimplemented(const EndpointName& endpoint) {
  reportIssue(
      RuntimeIssue{"Unimplemented: '" + endpoint.name + "'", endpoint.file, endpoint.line, 0});
}

}  // namespace detail

// The default of an endpoint: reports "Unimplemented: '<Client>.<endpoint>'" with the place of
// the endpoint's declaration, then answers the neutral value of its result type (or the value
// `fixed` makes). Converts to a sync endpoint (std::function) or an AsyncEndpoint.
template <class Fixed = void>
struct Unimplemented {
  EndpointName endpoint;
  std::function<Fixed()> fixed;  // unused for Fixed = void

  template <class R>
  R answer() const {
    if constexpr (!std::is_void_v<Fixed> && std::is_convertible_v<Fixed, R>) {
      return fixed();
    } else {
      return detail::neutralValue<R>();
    }
  }

  template <class R, class... Args>
  operator std::function<R(Args...)>() const {  // NOLINT(google-explicit-constructor)
    return [self = *this](Args...) -> R {
      detail::reportUnimplemented(self.endpoint);
      return self.template answer<R>();
    };
  }

  template <class R, class... Args>
  operator AsyncEndpoint<R(Args...)>() const {  // NOLINT(google-explicit-constructor)
    return AsyncEndpoint<R(Args...)>([self = *this](Args...) { return respond<R>(self); });
  }

 private:
  template <class R>
  static Task<R> respond(Unimplemented self) {
    detail::reportUnimplemented(self.endpoint);
    if constexpr (std::is_void_v<R>) {
      co_return;
    } else {
      co_return self.template answer<R>();
    }
  }
};

// The default of a throwing endpoint: reports under the full name, then throws
// UnimplementedEndpointError carrying the endpoint's own name (what follows the client's).
struct UnimplementedThrowing {
  EndpointName endpoint;

  template <class R, class... Args>
  operator AsyncEndpoint<R(Args...)>() const {  // NOLINT(google-explicit-constructor)
    return AsyncEndpoint<R(Args...)>([self = *this](Args...) { return respond<R>(self); });
  }

 private:
  template <class R>
  static Task<R> respond(UnimplementedThrowing self) {
    co_await std::suspend_never{};  // makes this a coroutine: the error travels in the task
    detail::reportUnimplemented(self.endpoint);
    const std::string_view name = self.endpoint.name;
    throw UnimplementedEndpointError(std::string(name.substr(name.rfind('.') + 1)));
  }
};

inline Unimplemented<> unimplemented(EndpointName endpoint) {
  return {std::move(endpoint), {}};
}

// For result types whose neutral value the client names (a fresh UUID, a fixed snapshot):
// `make` runs at each call.
template <class Make>
requires std::invocable<Make>
auto unimplemented(EndpointName endpoint, Make make) {
  using V = std::invoke_result_t<Make>;
  return Unimplemented<V>{std::move(endpoint), std::function<V()>(std::move(make))};
}

inline UnimplementedThrowing unimplementedThrowing(EndpointName endpoint) {
  return {std::move(endpoint)};
}

}  // namespace trevio

// Defaults for endpoint declarations, reporting the declaration's own place:
//   AsyncEndpoint<std::vector<HostApp>()> runningHosts =
//       TREVIO_UNIMPLEMENTED("WorkspaceClient.runningHosts");
#define TREVIO_UNIMPLEMENTED(endpoint) \
  ::trevio::unimplemented(::trevio::EndpointName(endpoint, __FILE__, __LINE__))
#define TREVIO_UNIMPLEMENTED_ANSWERING(endpoint, make) \
  ::trevio::unimplemented(::trevio::EndpointName(endpoint, __FILE__, __LINE__), make)
#define TREVIO_UNIMPLEMENTED_THROWING(endpoint) \
  ::trevio::unimplementedThrowing(::trevio::EndpointName(endpoint, __FILE__, __LINE__))
