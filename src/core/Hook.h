#pragma once

#include <functional>
#include <type_traits>
#include <utility>

// One call that a component hands on, connected by the component's owner to whatever acts on it
// (the main window connects all of them in one place). A call that nothing is connected to does
// nothing and gives a default value, so that an owner connects only what it needs.
template <typename Signature>
class Hook;

template <typename R, typename... Args>
class Hook<R(Args...)> {
 public:
  Hook() = default;
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Hook> && std::is_invocable_r_v<R, F&, Args...>)
      Hook(F&& f)
      : f_(std::forward<F>(f)) {}  // NOLINT: a lambda is assigned as it stands

  R operator()(Args... args) const {
    if (!f_) return R();
    return f_(std::forward<Args>(args)...);
  }
  explicit operator bool() const { return static_cast<bool>(f_); }

 private:
  std::function<R(Args...)> f_;
};
