// A value or an error, in the shape of C++23's std::expected (which g++ 12
// lacks). Errors are values with fixed messages; they become text only at the
// command edge.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace lorvo {

// Marks a value as an error, so that a Result whose T and E are both std::string can tell the two
// apart.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}
// Chosen for string literals, so the error owns a std::string instead of keeping a pointer.
inline Unexpected<std::string> fail(const char* error) { return {std::string(error)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  template <class G>
  Result(Unexpected<G> error) : data_(std::in_place_index<1>, E(std::move(error.error))) {}

  bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // std::get throws std::bad_variant_access when the other alternative is held, so test
  // has_value() first; error() behaves the same way on a success.
  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // *this is an lvalue even here, so the move is needed to reach the rvalue overload of value().
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(data_); }
  const E& error() const& { return std::get<1>(data_); }
  E&& error() && { return std::get<1>(std::move(data_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> data_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // Success is the default, which lets a function end with `return {};`.
  Result() = default;
  template <class G>
  Result(Unexpected<G> error) : error_(E(std::move(error.error))), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  // On success this returns the default-built E instead of throwing as the general template does.
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

using Status = Result<void, std::string>;

}  // namespace lorvo
