// A minimal status-notifier host for the tests' own session bus: it takes the
// watcher's name, so the program's tray icon registers here as it would with a
// desktop panel, and reads the registered icon back.
#pragma once

#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <optional>

namespace qh::testing {

class StatusNotifierWatcher final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
  Q_PROPERTY(int ProtocolVersion READ protocol_version)

 public:
  // Takes the watcher's name on the session bus; false when that fails.
  bool start();
  QStringList items() const { return items_; }
  bool host_registered() const { return true; }
  int protocol_version() const { return 0; }

 public slots:
  void RegisterStatusNotifierItem(const QString& service);
  void RegisterStatusNotifierHost(const QString& service);

 signals:
  void StatusNotifierItemRegistered(const QString& item);
  void StatusNotifierItemUnregistered(const QString& item);
  void StatusNotifierHostRegistered();

 private:
  void forget(const QString& service);
  QStringList items_;  // "service/path"
};

// One registered icon, read over the bus.
struct TrayItem {
  QString service;
  QString path;

  static std::optional<TrayItem> from_entry(const QString& entry);
  std::optional<QString> tooltip_title() const;
  bool activate() const;
  // The labels of the menu's items, in order.
  QStringList menu_labels() const;
  // Clicks the menu item with that label.
  bool click_menu(const QString& label) const;
};

}  // namespace qh::testing
