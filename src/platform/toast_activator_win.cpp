#include "platform/toast_activator_win.hpp"

#include "platform/com_object_win.hpp"
#include "platform/system_message.hpp"
#include "platform/toast_abi_win.hpp"

namespace qh::platform {

namespace {

namespace abi = toast_abi;

class Activator final
    : public ComObject<abi::INotificationActivationCallback, &abi::kIidNotificationActivationCallback> {
 public:
  explicit Activator(std::shared_ptr<ToastActivations> activations) : activations_(std::move(activations)) {}
  HRESULT STDMETHODCALLTYPE Activate(LPCWSTR, LPCWSTR invoked_args, const abi::NotificationUserInputData*,
                                     ULONG) override {
    activations_->activate(invoked_args != nullptr ? invoked_args : L"");
    return S_OK;
  }

 private:
  std::shared_ptr<ToastActivations> activations_;
};

class ActivatorFactory final : public ComObject<IClassFactory, &IID_IClassFactory> {
 public:
  explicit ActivatorFactory(std::shared_ptr<ToastActivations> activations) : activations_(std::move(activations)) {}
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Activator* activator = new (std::nothrow) Activator(activations_);
    if (activator == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = activator->QueryInterface(iid, out);
    activator->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  std::shared_ptr<ToastActivations> activations_;
};

}  // namespace

void ToastClick::fire() {
  if (fired_.exchange(true) || !handler_) return;
  // Nothing may unwind into Windows.
  try {
    handler_();
  } catch (...) {
  }
}

void ToastActivations::arm(std::wstring argument, std::shared_ptr<ToastClick> click) {
  std::lock_guard lock(mutex_);
  argument_ = std::move(argument);
  click_ = std::move(click);
}

void ToastActivations::activate(std::wstring_view arguments) {
  std::shared_ptr<ToastClick> click;
  {
    std::lock_guard lock(mutex_);
    if (click_ == nullptr || arguments != argument_) return;
    click = click_;
  }
  click->fire();
}

std::expected<std::unique_ptr<ToastActivator>, std::string> ToastActivator::start(
    const GUID& clsid, std::shared_ptr<ToastActivations> activations) {
  std::unique_ptr<ToastActivator> activator(new ToastActivator);
  std::promise<HRESULT> registered;
  auto outcome = registered.get_future();
  try {
    // The thread owns the promise, so the shared state outlives its set_value.
    activator->thread_ = std::thread([clsid, activations = std::move(activations), registered = std::move(registered),
                                      stop = activator->stop_.get_future()]() mutable {
      HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      if (FAILED(hr)) {
        registered.set_value(hr);
        return;
      }
      ActivatorFactory* factory = new (std::nothrow) ActivatorFactory(activations);
      DWORD cookie = 0;
      hr = factory == nullptr ? E_OUTOFMEMORY
                              : CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      // COM holds its own reference while the class is registered.
      if (factory != nullptr) factory->Release();
      registered.set_value(hr);
      if (SUCCEEDED(hr)) {
        stop.wait();
        CoRevokeClassObject(cookie);
      }
      CoUninitialize();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("no se ha podido registrar el activador de las notificaciones: ") + e.what());
  }
  if (const HRESULT hr = outcome.get(); FAILED(hr)) {
    activator->thread_.join();
    std::string text = system_error_message(static_cast<int>(hr));
    return std::unexpected("no se ha podido registrar el activador de las notificaciones" +
                           (text.empty() ? std::string() : ": " + text));
  }
  return activator;
}

ToastActivator::~ToastActivator() {
  if (!thread_.joinable()) return;
  stop_.set_value();
  thread_.join();
}

}  // namespace qh::platform
