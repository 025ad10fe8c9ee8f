// An owning pointer that copies what it points to when it is copied: the
// links of trees (expression trees, statement trees) that are read once and
// copied whole for each use that changes its copy. A polymorphic T copies
// through its virtual Clone(). Moves and every use of a std::unique_ptr are
// as cheap as with the std::unique_ptr it holds.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace vorezi {

template <class T>
class TTreePtr {
 public:
  TTreePtr() = default;
  TTreePtr(std::nullptr_t) {}  // NOLINT: as a std::unique_ptr is made from nullptr
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TTreePtr(std::unique_ptr<U> p) : p_(std::move(p)) {}  // NOLINT: as a std::unique_ptr moves in
  TTreePtr(const TTreePtr& other) : p_(Copy(other.p_.get())) {}
  TTreePtr(TTreePtr&&) noexcept = default;
  TTreePtr& operator=(const TTreePtr& other) {
    if (this != &other) p_ = Copy(other.p_.get());
    return *this;
  }
  TTreePtr& operator=(TTreePtr&&) noexcept = default;
  ~TTreePtr() = default;

  T* get() const { return p_.get(); }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { p_.reset(); }
  friend bool operator==(const TTreePtr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  static std::unique_ptr<T> Copy(const T* p) {
    if (p == nullptr) return nullptr;
    if constexpr (std::is_polymorphic_v<T>) {
      return p->Clone();
    } else {
      return std::make_unique<T>(*p);
    }
  }

  std::unique_ptr<T> p_;
};

}  // namespace vorezi
