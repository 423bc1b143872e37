// A Windows toast for the application's identifier, with one action button. Activation events arrive on a
// thread of the notification platform, which is the callback thread.
#include <winrt/Windows.Data.Xml.Dom.h>
#include <winrt/Windows.Foundation.h>
#include <winrt/Windows.UI.Notifications.h>

#include <atomic>

#include "platform/notifications.hpp"
#include "platform/utf16.hpp"

namespace qh::platform {

namespace {

using winrt::Windows::Data::Xml::Dom::XmlDocument;
using winrt::Windows::UI::Notifications::ToastNotification;
using winrt::Windows::UI::Notifications::ToastNotificationManager;

std::wstring wide(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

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

class ToastNotifier final : public Notifier {
 public:
  explicit ToastNotifier(std::string app_id) : app_id_(wide(app_id)) {}

  std::expected<void, std::string> show(const Notification& n, std::function<void()> on_activate) override {
    try {
      const std::wstring argument = xml(n.action_argument);
      const std::wstring text = L"<toast activationType=\"foreground\" launch=\"" + argument +
                                L"\"><visual><binding template=\"ToastGeneric\"><text>" + xml(n.title) +
                                L"</text><text>" + xml(n.line1) + L"</text><text>" + xml(n.line2) +
                                L"</text></binding></visual><actions><action content=\"" + xml(n.action_label) +
                                L"\" arguments=\"" + argument + L"\" activationType=\"foreground\"/></actions></toast>";
      XmlDocument document;
      document.LoadXml(text);
      ToastNotification toast(document);
      // The body and the button report alike; a toast activates at most once.
      auto fired = std::make_shared<std::atomic<bool>>(false);
      toast.Activated([fired, callback = std::move(on_activate)](auto&&, auto&&) {
        if (!fired->exchange(true) && callback) callback();
      });
      ToastNotificationManager::CreateToastNotifier(app_id_).Show(toast);
      return {};
    } catch (const winrt::hresult_error& e) {
      return std::unexpected(winrt::to_string(e.message()));
    } catch (...) {
      return std::unexpected("no se ha podido crear la notificación");
    }
  }

 private:
  std::wstring app_id_;
};

}  // namespace

std::unique_ptr<Notifier> system_notifier(std::string app_id, std::string, std::string) {
  return std::make_unique<ToastNotifier>(std::move(app_id));
}

}  // namespace qh::platform
