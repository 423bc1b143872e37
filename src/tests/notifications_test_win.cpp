// The Windows toast around what Wine can show of it: the program's registration for toasts in a scratch
// HKEY_CURRENT_USER, the notifier's setting, and the activator a click in the notification centre reaches.
// Wine has no notification platform: that Windows shows the toast, reads the registration and calls the
// activator is not checked here.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/notifications.hpp"
#include "platform/notifications_win.hpp"
#include "platform/toast_abi_win.hpp"
#include "platform/toast_activator_win.hpp"
#include "platform/toast_app_win.hpp"
#include "platform/wide_win.hpp"
#include "scratch_dir.hpp"
#include "support/scratch_registry_win.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using test::registry_text;
using test::ScratchRegistry;
using testing::read_text;
using testing::ScratchDir;

const std::wstring kKey = L"Software\\Classes\\AppUserModelId\\com.quillhaven.app";

FILETIME key_written(HKEY root, const std::wstring& path) {
  FILETIME written{};
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &written),
            ERROR_SUCCESS);
  RegCloseKey(key);
  return written;
}

bool same_time(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Wine can't check that Windows then shows toasts for the identifier, with this name and logo.
TEST(ToastRegistration, TheIdentifiersKeyAndLogoAreWrittenOnceAndASecondStartChangesNothing) {
  ScratchRegistry reg;
  ScratchDir data;
  EXPECT_EQ(platform::toast_app_key("com.quillhaven.app"), kKey);
  // The class the registry names is the one the program registers with COM.
  wchar_t clsid[39];
  ASSERT_EQ(StringFromGUID2(platform::kToastActivatorClsid, clsid, 39), 39);
  EXPECT_EQ(std::wstring_view(clsid), platform::kToastActivatorClsidText);

  auto first = platform::register_toast_app("com.quillhaven.app", "Quill Haven", data.path());
  ASSERT_TRUE(first) << first.error();
  const fs::path logo = data / "logo.png";
  const std::string png = read_text(logo);
  EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n")) << "the page's logo, a PNG file";
  EXPECT_EQ(png, platform::toast_logo_png());

  struct Expected {
    const wchar_t* name;
    DWORD type;
    std::wstring text;
  };
  const Expected values[] = {
      {L"DisplayName", REG_EXPAND_SZ, L"Quill Haven"},
      {L"IconUri", REG_EXPAND_SZ, logo.wstring()},
      {L"CustomActivator", REG_SZ, L"{3E0ECCDE-0EBF-4408-9756-E9651AA2A5EB}"},
  };
  for (const auto& v : values) {
    SCOPED_TRACE(platform::narrow_lossy(v.name));
    const auto value = reg.get(HKEY_CURRENT_USER, kKey, v.name);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, v.type);
    EXPECT_EQ(value->data, registry_text(v.text));
  }

  // A second start finds everything as it should be and writes nothing: the times would show a rewrite.
  const FILETIME key_time = key_written(HKEY_CURRENT_USER, kKey);
  const auto logo_time = fs::last_write_time(logo);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto second = platform::register_toast_app("com.quillhaven.app", "Quill Haven", data.path());
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(same_time(key_written(HKEY_CURRENT_USER, kKey), key_time));
  EXPECT_EQ(fs::last_write_time(logo), logo_time);
  for (const auto& v : values) EXPECT_EQ(reg.get(HKEY_CURRENT_USER, kKey, v.name).value().data, registry_text(v.text));

  // What an older start or another data folder left is put right.
  reg.set_text(HKEY_CURRENT_USER, kKey, L"IconUri", L"C:\\elsewhere\\logo.png");
  reg.set_text(HKEY_CURRENT_USER, kKey, L"DisplayName", L"Quill Haven", REG_SZ);
  testing::write_text(logo, "not the logo");
  ASSERT_TRUE(platform::register_toast_app("com.quillhaven.app", "Quill Haven", data.path()));
  for (const auto& v : values) {
    const auto value = reg.get(HKEY_CURRENT_USER, kKey, v.name);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, v.type);
    EXPECT_EQ(value->data, registry_text(v.text));
  }
  EXPECT_EQ(read_text(logo), platform::toast_logo_png());
}

TEST(ToastRegistration, AnUnwritableDataFolderIsTheFailure) {
  ScratchRegistry reg;
  ScratchDir data;
  auto failed = platform::register_toast_app("com.quillhaven.app", "Quill Haven", data / "missing");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("no se ha podido escribir el logo de las notificaciones: ")) << failed.error();
}

// Wine can't check that Windows reports these settings: the decision on each is the function's.
TEST(NotifierSetting, AnythingButEnabledIsTheFailure) {
  const struct {
    int setting;
    std::optional<std::string> problem;
  } cases[] = {
      {0, std::nullopt},
      {1, "las notificaciones de este programa están desactivadas en Windows"},
      {2, "las notificaciones están desactivadas para este usuario"},
      {3, "una directiva de grupo desactiva las notificaciones"},
      {4, "el manifiesto del programa desactiva las notificaciones"},
      {5, "Windows no deja enseñar notificaciones (estado 5)"},
      {-1, "Windows no deja enseñar notificaciones (estado -1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(platform::notification_setting_problem(c.setting), c.problem);
  }
}

// The activator the way the notification centre reaches it: by its class, through COM. Wine can't check
// that the centre does so for a click after the pop-up has gone.
TEST(ToastActivator, ACentreClickReachesTheLatestToastsHandlerOnce) {
  auto activations = std::make_shared<platform::ToastActivations>();
  auto activator = platform::ToastActivator::start(platform::kToastActivatorClsid, activations);
  ASSERT_TRUE(activator) << activator.error();

  // The test's thread has not entered an apartment; the activator's keeps the multithreaded one.
  platform::toast_abi::INotificationActivationCallback* callback = nullptr;
  ASSERT_EQ(
      CoCreateInstance(platform::kToastActivatorClsid, nullptr, CLSCTX_LOCAL_SERVER,
                       platform::toast_abi::kIidNotificationActivationCallback, reinterpret_cast<void**>(&callback)),
      S_OK);
  auto click = [&](const wchar_t* arguments) {
    return callback->Activate(L"com.quillhaven.app", arguments, nullptr, 0);
  };

  int first = 0;
  int second = 0;
  EXPECT_EQ(click(L"install"), S_OK) << "no toast shown yet: nothing to run";
  activations->arm(L"install", std::make_shared<platform::ToastClick>([&] { ++first; }));
  EXPECT_EQ(click(L"something else"), S_OK);
  EXPECT_EQ(click(nullptr), S_OK);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(click(L"install"), S_OK);
  EXPECT_EQ(click(L"install"), S_OK);
  EXPECT_EQ(first, 1) << "body and button alike, once";

  // A click on the pop-up first: the centre's click on the same toast runs nothing more.
  auto next = std::make_shared<platform::ToastClick>([&] { ++second; });
  activations->arm(L"install", next);
  next->fire();
  EXPECT_EQ(click(L"install"), S_OK);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(first, 1);

  callback->Release();
}

// Wine can't show a toast; the registration comes first all the same.
TEST(WindowsNotifier, RegistersTheProgramBeforeItsFirstToast) {
  ScratchRegistry reg;
  ScratchDir data;
  auto notifier = platform::system_notifier("com.quillhaven.app", "Quill Haven", data.path());
  EXPECT_FALSE(reg.key_exists(HKEY_CURRENT_USER, kKey));
  auto shown = notifier->show({"t", "a", "b", "Install now", "install"}, [] {}, {});
  if (!shown) {
    EXPECT_FALSE(shown.error().empty());
  }
  const auto activator = reg.get(HKEY_CURRENT_USER, kKey, L"CustomActivator");
  ASSERT_TRUE(activator);
  EXPECT_EQ(activator->data, registry_text(L"{3E0ECCDE-0EBF-4408-9756-E9651AA2A5EB}"));
  EXPECT_EQ(read_text(data / "logo.png"), platform::toast_logo_png());
}

}  // namespace
}  // namespace qh
