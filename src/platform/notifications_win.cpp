// A Windows toast for the application's identifier, with one action button, through the Windows Runtime's ABI.
// Activation events arrive on a thread of the notification platform, which is the callback thread.
#include "platform/notifications.hpp"
#include "platform/toast_abi_win.hpp"
// after the declarations, which bring windows.h
#include <activation.h>
#include <roapi.h>

#include <atomic>
#include <string>
#include <utility>

#include "platform/system_message.hpp"
#include "platform/wide_win.hpp"

namespace qh::platform {

namespace {

namespace abi = toast_abi;

// An owned interface pointer.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : p_(adopted) {}
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

 private:
  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  T* p_ = nullptr;
};

// An owned Windows Runtime string.
class HString {
 public:
  explicit HString(const std::wstring& text)
      : status_(WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &value_)) {}
  ~HString() {
    if (value_ != nullptr) WindowsDeleteString(value_);
  }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;

  HRESULT status() const { return status_; }
  HSTRING get() const { return value_; }

 private:
  HSTRING value_ = nullptr;
  HRESULT status_;
};

// Texts go into XML attributes and elements.
std::wstring xml(std::string_view utf8) {
  std::wstring out;
  for (wchar_t c : wide(utf8)) {
    switch (c) {
      case L'&':
        out += L"&amp;";
        break;
      case L'<':
        out += L"&lt;";
        break;
      case L'>':
        out += L"&gt;";
        break;
      case L'"':
        out += L"&quot;";
        break;
      case L'\'':
        out += L"&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::wstring toast_xml(const Notification& n) {
  const std::wstring argument = xml(n.action_argument);
  return L"<toast activationType=\"foreground\" launch=\"" + argument +
         L"\"><visual><binding template=\"ToastGeneric\"><text>" + xml(n.title) + L"</text><text>" + xml(n.line1) +
         L"</text><text>" + xml(n.line2) + L"</text></binding></visual><actions><action content=\"" +
         xml(n.action_label) + L"\" arguments=\"" + argument + L"\" activationType=\"foreground\"/></actions></toast>";
}

// The system's text for a failure, in UTF-8.
std::string failure_text(HRESULT hr) {
  std::string text = system_error_message(static_cast<int>(hr));
  if (text.empty()) return "no se ha podido crear la notificación";
  return text;
}

// A class's activation factory. A thread that never entered an apartment uses the process's multithreaded one,
// as it would implicitly.
HRESULT activation_factory(const wchar_t* class_name, REFIID iid, void** factory) {
  HString name(class_name);
  if (FAILED(name.status())) return name.status();
  HRESULT hr = RoGetActivationFactory(name.get(), iid, factory);
  if (hr == CO_E_NOTINITIALIZED) {
    CO_MTA_USAGE_COOKIE kept_for_the_process;
    if (SUCCEEDED(CoIncrementMTAUsage(&kept_for_the_process))) hr = RoGetActivationFactory(name.get(), iid, factory);
  }
  return hr;
}

// The toast's Activated delegate. The body and the button report alike; a toast activates at most once.
class ActivatedHandler final : public abi::IToastActivatedHandler {
 public:
  explicit ActivatedHandler(std::function<void()> callback) : callback_(std::move(callback)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // Agile: the platform calls it on a thread of its own.
    if (iid == abi::kIidToastActivatedHandler || iid == __uuidof(IUnknown) || iid == __uuidof(IAgileObject)) {
      *out = static_cast<abi::IToastActivatedHandler*>(this);
      AddRef();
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
  HRESULT STDMETHODCALLTYPE Invoke(abi::IToastNotification*, IInspectable*) override {
    if (!fired_.exchange(true) && callback_) {
      // Nothing may unwind into the notification platform.
      try {
        callback_();
      } catch (...) {
      }
    }
    return S_OK;
  }

 private:
  ~ActivatedHandler() = default;

  std::atomic<ULONG> refs_{1};
  std::atomic<bool> fired_{false};
  std::function<void()> callback_;
};

class ToastNotifier final : public Notifier {
 public:
  explicit ToastNotifier(std::string app_id) : app_id_(wide(app_id)) {}

  std::expected<void, std::string> show(const Notification& n, std::function<void()> on_activate) override {
    const HRESULT hr = try_show(n, std::move(on_activate));
    if (FAILED(hr)) return std::unexpected(failure_text(hr));
    return {};
  }

 private:
  HRESULT try_show(const Notification& n, std::function<void()> on_activate) const {
    Ref<IActivationFactory> documents;
    HRESULT hr = activation_factory(abi::kXmlDocumentClass, __uuidof(IActivationFactory), documents.put_void());
    if (FAILED(hr)) return hr;
    Ref<IInspectable> document;
    if (FAILED(hr = documents->ActivateInstance(document.put()))) return hr;
    Ref<abi::IXmlDocumentIO> loader;
    if (FAILED(hr = document->QueryInterface(abi::kIidXmlDocumentIO, loader.put_void()))) return hr;
    const HString text(toast_xml(n));
    if (FAILED(hr = text.status())) return hr;
    if (FAILED(hr = loader->LoadXml(text.get()))) return hr;
    Ref<abi::IXmlDocument> content;
    if (FAILED(hr = document->QueryInterface(abi::kIidXmlDocument, content.put_void()))) return hr;

    Ref<abi::IToastNotificationFactory> toasts;
    hr = activation_factory(abi::kToastNotificationClass, abi::kIidToastNotificationFactory, toasts.put_void());
    if (FAILED(hr)) return hr;
    Ref<abi::IToastNotification> toast;
    if (FAILED(hr = toasts->CreateToastNotification(content.get(), toast.put()))) return hr;
    const Ref<abi::IToastActivatedHandler> handler(new ActivatedHandler(std::move(on_activate)));
    EventRegistrationToken token;
    if (FAILED(hr = toast->add_Activated(handler.get(), &token))) return hr;

    Ref<abi::IToastNotificationManagerStatics> manager;
    hr = activation_factory(abi::kToastNotificationManagerClass, abi::kIidToastNotificationManagerStatics,
                            manager.put_void());
    if (FAILED(hr)) return hr;
    const HString id(app_id_);
    if (FAILED(hr = id.status())) return hr;
    Ref<abi::IToastNotifier> notifier;
    if (FAILED(hr = manager->CreateToastNotifierWithId(id.get(), notifier.put()))) return hr;
    return notifier->Show(toast.get());
  }

  std::wstring app_id_;
};

}  // namespace

std::unique_ptr<Notifier> system_notifier(std::string app_id, std::string, std::string) {
  return std::make_unique<ToastNotifier>(std::move(app_id));
}

}  // namespace qh::platform
