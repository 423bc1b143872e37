// A Windows toast for the application's identifier, with one action button, through the Windows Runtime's ABI.
// Activation events arrive on a thread of the notification platform, or for a click in the notification
// centre on one of COM's threads: either is the callback thread.
#include "platform/notifications_win.hpp"

#include "platform/notifications.hpp"
#include "platform/toast_abi_win.hpp"
// after the declarations, which bring windows.h
#include <activation.h>
#include <roapi.h>

#include <mutex>
#include <string>
#include <utility>

#include "platform/com_object_win.hpp"
#include "platform/system_message.hpp"
#include "platform/toast_activator_win.hpp"
#include "platform/toast_app_win.hpp"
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
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }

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

// The toast's Activated delegate: a click on the pop-up, its body or its button alike.
class ActivatedHandler final : public ComObject<abi::IToastActivatedHandler, &abi::kIidToastActivatedHandler> {
 public:
  explicit ActivatedHandler(std::shared_ptr<ToastClick> click) : click_(std::move(click)) {}
  HRESULT STDMETHODCALLTYPE Invoke(abi::IToastNotification*, IInspectable*) override {
    click_->fire();
    return S_OK;
  }

 private:
  std::shared_ptr<ToastClick> click_;
};

// The toast's Failed delegate: Windows could not show it after all.
class FailedHandler final : public ComObject<abi::IToastFailedHandler, &abi::kIidToastFailedHandler> {
 public:
  explicit FailedHandler(std::function<void(const std::string&)> on_failed) : on_failed_(std::move(on_failed)) {}
  HRESULT STDMETHODCALLTYPE Invoke(abi::IToastNotification*, abi::IToastFailedEventArgs* args) override {
    HRESULT code = E_FAIL;
    if (args != nullptr) args->get_ErrorCode(&code);
    if (on_failed_) {
      // Nothing may unwind into the notification platform.
      try {
        on_failed_(failure_text(code));
      } catch (...) {
      }
    }
    return S_OK;
  }

 private:
  std::function<void(const std::string&)> on_failed_;
};

class ToastNotifier final : public Notifier {
 public:
  ToastNotifier(std::string app_id, std::string app_name, std::filesystem::path data_folder)
      : app_id_(std::move(app_id)),
        app_name_(std::move(app_name)),
        data_folder_(std::move(data_folder)),
        activations_(std::make_shared<ToastActivations>()) {
    start_activator();
  }

  std::expected<void, std::string> show(const Notification& n, std::function<void()> on_activate,
                                        std::function<void(const std::string&)> on_failed) override {
    std::lock_guard lock(mutex_);
    if (auto registered = register_toast_app(app_id_, app_name_, data_folder_); !registered) return registered;
    // Without it only a click on the pop-up arrives; the toast is worth showing all the same.
    if (activator_ == nullptr) start_activator();

    auto click = std::make_shared<ToastClick>(std::move(on_activate));
    Ref<abi::IToastNotifier> notifier;
    Ref<abi::IToastNotification> toast;
    if (const HRESULT hr = prepare(n, click, std::move(on_failed), notifier, toast); FAILED(hr)) {
      return std::unexpected(failure_text(hr));
    }
    int setting = abi::kNotificationsEnabled;
    if (const HRESULT hr = notifier->get_Setting(&setting); FAILED(hr)) return std::unexpected(failure_text(hr));
    if (auto problem = notification_setting_problem(setting)) return std::unexpected(*problem);
    if (const HRESULT hr = notifier->Show(toast.get()); FAILED(hr)) return std::unexpected(failure_text(hr));
    activations_->arm(wide(n.action_argument), std::move(click));
    // Its events reach the delegates only while someone holds it.
    shown_ = std::move(toast);
    return {};
  }

 private:
  void start_activator() {
    if (auto started = ToastActivator::start(kToastActivatorClsid, activations_)) activator_ = std::move(*started);
  }

  // The toast with its delegates, and the notifier for the application's identifier.
  HRESULT prepare(const Notification& n, const std::shared_ptr<ToastClick>& click,
                  std::function<void(const std::string&)> on_failed, Ref<abi::IToastNotifier>& notifier,
                  Ref<abi::IToastNotification>& toast) const {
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
    if (FAILED(hr = toasts->CreateToastNotification(content.get(), toast.put()))) return hr;
    EventRegistrationToken token;
    const Ref<abi::IToastActivatedHandler> activated(new ActivatedHandler(click));
    if (FAILED(hr = toast->add_Activated(activated.get(), &token))) return hr;
    const Ref<abi::IToastFailedHandler> failed(new FailedHandler(std::move(on_failed)));
    if (FAILED(hr = toast->add_Failed(failed.get(), &token))) return hr;

    Ref<abi::IToastNotificationManagerStatics> manager;
    hr = activation_factory(abi::kToastNotificationManagerClass, abi::kIidToastNotificationManagerStatics,
                            manager.put_void());
    if (FAILED(hr)) return hr;
    const HString id(wide(app_id_));
    if (FAILED(hr = id.status())) return hr;
    return manager->CreateToastNotifierWithId(id.get(), notifier.put());
  }

  std::string app_id_;
  std::string app_name_;
  std::filesystem::path data_folder_;
  std::shared_ptr<ToastActivations> activations_;
  std::mutex mutex_;
  std::unique_ptr<ToastActivator> activator_;
  Ref<abi::IToastNotification> shown_;
};

}  // namespace

std::optional<std::string> notification_setting_problem(int setting) {
  switch (setting) {
    case abi::kNotificationsEnabled:
      return std::nullopt;
    case abi::kNotificationsDisabledForApplication:
      return "las notificaciones de este programa están desactivadas en Windows";
    case abi::kNotificationsDisabledForUser:
      return "las notificaciones están desactivadas para este usuario";
    case abi::kNotificationsDisabledByGroupPolicy:
      return "una directiva de grupo desactiva las notificaciones";
    case abi::kNotificationsDisabledByManifest:
      return "el manifiesto del programa desactiva las notificaciones";
    default:
      return "Windows no deja enseñar notificaciones (estado " + std::to_string(setting) + ")";
  }
}

std::unique_ptr<Notifier> system_notifier(std::string app_id, std::string app_name, std::filesystem::path data_folder,
                                          std::string) {
  return std::make_unique<ToastNotifier>(std::move(app_id), std::move(app_name), std::move(data_folder));
}

}  // namespace qh::platform
