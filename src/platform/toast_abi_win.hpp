// The few Windows Runtime interfaces the toast uses (Windows.UI.Notifications, Windows.Data.Xml.Dom), and the
// classic COM callback of a click in the notification centre, declared at their ABI, since mingw-w64 ships no
// headers for them. Methods keep the order of the interfaces' published metadata; slots the toast never calls
// take untyped pointers, which pass alike.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, which they need
#include <eventtoken.h>
#include <inspectable.h>
#include <winstring.h>

namespace qh::platform::toast_abi {

inline constexpr wchar_t kXmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";
inline constexpr wchar_t kToastNotificationClass[] = L"Windows.UI.Notifications.ToastNotification";
inline constexpr wchar_t kToastNotificationManagerClass[] = L"Windows.UI.Notifications.ToastNotificationManager";

// Windows.Data.Xml.Dom.IXmlDocument: only handed on, never called here.
inline constexpr GUID kIidXmlDocument{0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
struct IXmlDocument : IInspectable {};

inline constexpr GUID kIidXmlDocumentIO{0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING xml, void* load_settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveToFileAsync(void* file, void** operation) = 0;
};

struct IToastNotification;

// TypedEventHandler<ToastNotification, Object>, the Activated event's delegate. Its IID is the one the Windows
// Runtime derives for that instantiation of the parameterized interface.
inline constexpr GUID kIidToastActivatedHandler{
    0xab54de2d, 0x97d9, 0x5528, {0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30}};
struct IToastActivatedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};

inline constexpr GUID kIidToastFailedEventArgs{
    0x35176862, 0xcfd4, 0x44f8, {0xad, 0x64, 0xf5, 0x00, 0xfd, 0x89, 0x6c, 0x3b}};
struct IToastFailedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* value) = 0;
};

// TypedEventHandler<ToastNotification, ToastFailedEventArgs>, the Failed event's delegate, its IID derived
// the same way.
inline constexpr GUID kIidToastFailedHandler{
    0x95e3e803, 0xc969, 0x5e3a, {0x97, 0x53, 0xea, 0x2a, 0xd2, 0x2a, 0x9a, 0x33}};
struct IToastFailedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IToastFailedEventArgs* args) = 0;
};

struct IToastNotification : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IXmlDocument** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(void* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(void** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Dismissed(void* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Activated(IToastActivatedHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Activated(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Failed(IToastFailedHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Failed(EventRegistrationToken token) = 0;
};

inline constexpr GUID kIidToastNotificationFactory{
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content, IToastNotification** value) = 0;
};

// Windows.UI.Notifications.NotificationSetting: whether toasts can be shown, and if not, what blocks them.
enum NotificationSetting : int {
  kNotificationsEnabled = 0,
  kNotificationsDisabledForApplication = 1,
  kNotificationsDisabledForUser = 2,
  kNotificationsDisabledByGroupPolicy = 3,
  kNotificationsDisabledByManifest = 4,
};

struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hide(IToastNotification* notification) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Setting(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddToSchedule(void* scheduled) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFromSchedule(void* scheduled) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScheduledToastNotifications(void** value) = 0;
};

inline constexpr GUID kIidToastNotificationManagerStatics{
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING application_id, IToastNotifier** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTemplateContent(int type, IXmlDocument** value) = 0;
};

// What a click in the notification centre reports to the class named by the application's CustomActivator.
struct NotificationUserInputData {
  LPCWSTR key;
  LPCWSTR value;
};

inline constexpr GUID kIidNotificationActivationCallback{
    0x53e31837, 0x6600, 0x4a81, {0x93, 0x95, 0x75, 0xcf, 0xfe, 0x74, 0x6f, 0x94}};
struct INotificationActivationCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Activate(LPCWSTR app_user_model_id, LPCWSTR invoked_args,
                                             const NotificationUserInputData* data, ULONG count) = 0;
};

}  // namespace qh::platform::toast_abi
