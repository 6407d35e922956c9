// Intrusive reference counting in the manner of the browser framework's
// objects: delegates and callback objects that cross threads keep themselves
// alive through RefPtr.
#ifndef PLATFORM_CEF_REF_COUNTED_H_
#define PLATFORM_CEF_REF_COUNTED_H_

#include <atomic>
#include <utility>

namespace platform {
namespace cef {

class RefCounted {
 public:
  virtual void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // true when this released the last reference (the object is gone).
  virtual bool Release() const {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
      return true;
    }
    return false;
  }
  virtual bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  virtual bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) > 0; }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;

 private:
  mutable std::atomic<int> count_{0};
};

template <class T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  RefPtr(T* object) : object_(object) {
    if (object_)
      object_->AddRef();
  }
  RefPtr(const RefPtr& other) : RefPtr(other.object_) {}
  template <class U>
  RefPtr(const RefPtr<U>& other) : RefPtr(other.get()) {}
  RefPtr(RefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ~RefPtr() {
    if (object_)
      object_->Release();
  }
  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator==(const RefPtr& other) const { return object_ == other.object_; }
  bool operator!=(const RefPtr& other) const { return object_ != other.object_; }

 private:
  T* object_ = nullptr;
};

template <class T, class... Args>
RefPtr<T> MakeRefCounted(Args&&... args) {
  return RefPtr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_REF_COUNTED_H_
