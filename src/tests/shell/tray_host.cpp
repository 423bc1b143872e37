/*
 * Plays the desktop panel's side of the tray protocol over the session bus. Registration calls
 * from icons become "service/path" entries, which stay listed until the owning bus name
 * disappears. TrayItem::from_entry splits such an entry back into its two halves, and the item's
 * methods then query the icon directly with blocking D-Bus calls. Menu access takes two steps: the
 * icon's Menu property gives an object path, and the menu layout is fetched from there. No menu or
 * property is cached, so each call sees the icon's current state.
 */
#include "tray_host.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace qh::testing {

namespace {

// Get wraps its result in a D-Bus variant, which is unwrapped here. An error or empty reply gives
// an invalid QVariant, which callers see as a failed conversion or an empty path.
QVariant property(const QString& service, const QString& path, const char* name) {
  QDBusInterface props(service, path, "org.freedesktop.DBus.Properties");
  const QDBusMessage reply = props.call("Get", "org.kde.StatusNotifierItem", name);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().front().value<QDBusVariant>().variant();
}

struct MenuItem {
  int id = 0;
  QString label;
};

// Walks one layout node depth first: id, properties, then an array of children, each wrapped in a
// variant. The reads must follow that order exactly, since QDBusArgument is a forward-only stream.
// The root is only a container, so `top` keeps it out of the list.
void read_layout(const QDBusArgument& arg, std::vector<MenuItem>& out, bool top) {
  int id = 0;
  QVariantMap props;
  arg.beginStructure();
  arg >> id >> props;
  // Separators are dropped, while an entry that opens a submenu is listed ahead of its children.
  if (!top && props.value("type").toString() != "separator") out.push_back({id, props.value("label").toString()});
  arg.beginArray();
  while (!arg.atEnd()) {
    QDBusVariant child;
    arg >> child;
    read_layout(child.variant().value<QDBusArgument>(), out, false);
  }
  arg.endArray();
  arg.endStructure();
}

std::vector<MenuItem> menu_items(const TrayItem& item) {
  const QVariant menu = property(item.service, item.path, "Menu");
  const QString menu_path = menu.value<QDBusObjectPath>().path();
  if (menu_path.isEmpty()) return {};
  QDBusInterface dbusmenu(item.service, menu_path, "com.canonical.dbusmenu");
  // Parent 0 is the root, depth -1 asks for all levels, and the empty list asks for all
  // properties. The reply holds a revision number first and the layout second, hence at(1) below.
  const QDBusMessage reply = dbusmenu.call("GetLayout", 0, -1, QStringList());
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return {};
  std::vector<MenuItem> out;
  read_layout(reply.arguments().at(1).value<QDBusArgument>(), out, true);
  return out;
}

}  // namespace

bool StatusNotifierWatcher::start() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The object is exported before the name is claimed, so a program that reacts to the name
  // appearing already finds something to call.
  if (!bus.registerObject(
          "/StatusNotifierWatcher", this,
          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties))
    return false;
  return bus.registerService("org.kde.StatusNotifierWatcher");
}

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service) {
  // An item names either its bus name or its object path on the caller's connection.
  const QString sender = calledFromDBus() ? message().service() : QString();
  const QString name = service.startsWith('/') ? sender : service;
  const QString path = service.startsWith('/') ? service : QStringLiteral("/StatusNotifierItem");
  const QString entry = name + path;
  if (!items_.contains(entry)) items_.append(entry);
  auto* watcher =
      new QDBusServiceWatcher(name, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForUnregistration, this);
  // The watcher is the sender of this signal, so it is released through deleteLater() rather than
  // deleted while still emitting.
  connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this, watcher](const QString& gone) {
    forget(gone);
    watcher->deleteLater();
  });
  emit StatusNotifierItemRegistered(entry);
}

void StatusNotifierWatcher::RegisterStatusNotifierHost(const QString&) { emit StatusNotifierHostRegistered(); }

void StatusNotifierWatcher::forget(const QString& service) {
  // Runs backwards because takeAt() shifts the later entries down. The slash added to the name
  // keeps :1.4 from also matching :1.42/icon.
  for (qsizetype i = items_.size() - 1; i >= 0; --i) {
    if (items_[i].startsWith(service + '/')) {
      const QString entry = items_.takeAt(i);
      emit StatusNotifierItemUnregistered(entry);
    }
  }
}

std::optional<TrayItem> TrayItem::from_entry(const QString& entry) {
  const qsizetype slash = entry.indexOf('/');
  // Rejects an entry with no slash and one whose service part is empty. The slash itself stays
  // with the path.
  if (slash <= 0) return std::nullopt;
  return TrayItem{entry.left(slash), entry.mid(slash)};
}

std::optional<QString> TrayItem::tooltip_title() const {
  const QVariant value = property(service, path, "ToolTip");
  // A failed property read arrives as an invalid value and ends here as no title.
  if (!value.canConvert<QDBusArgument>()) return std::nullopt;
  const QDBusArgument arg = value.value<QDBusArgument>();
  // (icon name, [(width, height, pixels)], title, description)
  QString icon, title, description;
  // The stream cannot skip fields, so the icon name and each pixmap are read and discarded to
  // reach the title.
  arg.beginStructure();
  arg >> icon;
  arg.beginArray();
  while (!arg.atEnd()) {
    int w = 0, h = 0;
    QByteArray pixels;
    arg.beginStructure();
    arg >> w >> h >> pixels;
    arg.endStructure();
  }
  arg.endArray();
  arg >> title >> description;
  arg.endStructure();
  return title;
}

bool TrayItem::activate() const {
  QDBusInterface sni(service, path, "org.kde.StatusNotifierItem");
  return sni.call("Activate", 0, 0).type() == QDBusMessage::ReplyMessage;
}

QStringList TrayItem::menu_labels() const {
  QStringList out;
  for (const MenuItem& m : menu_items(*this)) out.append(m.label);
  return out;
}

bool TrayItem::click_menu(const QString& label) const {
  const QString menu_path = property(service, path, "Menu").value<QDBusObjectPath>().path();
  // The layout is fetched afresh to find the item's current id. With equal labels the first one is
  // clicked, and false is returned when none matches.
  for (const MenuItem& m : menu_items(*this)) {
    if (m.label != label) continue;
    QDBusInterface dbusmenu(service, menu_path, "com.canonical.dbusmenu");
    // The argument types must match the menu interface's Event signature: int id, string, variant,
    // then an unsigned timestamp, which is why the last one is 0u.
    const QDBusMessage reply =
        dbusmenu.call("Event", m.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u);
    // A program that ends on the click may leave before it replies.
    return reply.type() != QDBusMessage::ErrorMessage || reply.errorName() == "org.freedesktop.DBus.Error.NoReply";
  }
  return false;
}

}  // namespace qh::testing
