// A COM object of one interface, counted by its references, for the callbacks the toast hands to Windows.
// Every one is agile: Windows calls it on threads of its own, and it guards its own state.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, which it needs
#include <objidl.h>

#include <atomic>

namespace qh::platform {

// `Interface` derives from IUnknown; `kIid` is its interface id.
template <class Interface, const GUID* kIid>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == *kIid || iid == __uuidof(IUnknown) || iid == __uuidof(IAgileObject)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Made with one reference, which the maker owns; gone with the last Release.
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace qh::platform
