// Owners for GLib, GObject and WebKit handles, as WebKit's own GRefPtr and
// GUniquePtr: each handle is released exactly once, on every way out of its
// scope, so no early return or exception leaks one and none is released twice.
//
//   GObjectPtr<WebKitWebContext> web(webkit_web_context_new());  // owns one reference
//   GCharsPtr text(jsc_value_to_string(value));                  // g_free
//   GErrorSlot error;  call(..., error.out());  if (error) log(error->message);
//   using UserScriptPtr = GOwned<WebKitUserScript, webkit_user_script_unref>;
//
// A pointer handed in is adopted, never referenced again: take a new reference
// first (g_object_ref) when the owner is to share it.
#pragma once

#include <glib-object.h>

#include <memory>

namespace vostrel::shell {

template <auto Release>
struct GReleaser {
  template <class T>
  void operator()(T* handle) const noexcept {
    Release(handle);  // unique_ptr calls a deleter only for a non-null handle
  }
};

// A handle released with `Release`: the kinds with their own unref function.
template <class T, auto Release>
using GOwned = std::unique_ptr<T, GReleaser<Release>>;

template <class T>
using GObjectPtr = GOwned<T, g_object_unref>;

using GCharsPtr = GOwned<char, g_free>;
using GBufferPtr = GOwned<unsigned char, g_free>;  // g_base64_decode and other byte buffers
using GUriPtr = GOwned<GUri, g_uri_unref>;

// The slot for a GError** out-parameter; frees what it holds when it goes.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() { g_clear_error(&error_); }

  // For the call that may fail; an error from an earlier call is dropped first.
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* operator->() const { return error_; }
  const GError* get() const { return error_; }

 private:
  GError* error_ = nullptr;
};

}  // namespace vostrel::shell
