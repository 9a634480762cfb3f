// Bound callbacks, as CEF's base library offers them.
#pragma once

#include <functional>
#include <tuple>
#include <utility>

namespace base {

using OnceClosure = std::function<void()>;
using RepeatingClosure = std::function<void()>;
template <class Sig>
using OnceCallback = std::function<Sig>;
template <class Sig>
using RepeatingCallback = std::function<Sig>;

// Binds a function (or a member function and its object) to its arguments;
// the arguments are stored by value, so CefRefPtr arguments keep their objects alive.
template <class F, class... Args>
auto BindOnce(F&& f, Args&&... args) {
  return [f = std::forward<F>(f), tup = std::make_tuple(std::forward<Args>(args)...)](
             auto&&... rest) mutable {
    return std::apply(
        [&](auto&... bound) { return std::invoke(f, bound..., std::forward<decltype(rest)>(rest)...); },
        tup);
  };
}

template <class F, class... Args>
auto BindRepeating(F&& f, Args&&... args) {
  return BindOnce(std::forward<F>(f), std::forward<Args>(args)...);
}

}  // namespace base
