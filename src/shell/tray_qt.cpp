// The tray icon `main`: three embedded images, a tooltip and the two-item menu.
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPixmap>

#include "build_config.hpp"
#include "shell_qt.hpp"

namespace qh {

namespace {

const char* image_of(TrayState state) {
  switch (state) {
    case TrayState::NeedsAttention:
      return ":/tray/needs-attention.png";
    case TrayState::Syncing:
      return ":/tray/syncing.png";
    case TrayState::UpToDate:
      break;
  }
  return ":/tray/up-to-date.png";
}

// Decoded afresh on every use, as the bytes are compiled in.
std::optional<QIcon> decode(const char* resource) {
  QFile file(resource);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QPixmap pixmap;
  if (!pixmap.loadFromData(file.readAll(), "PNG")) return std::nullopt;
  return QIcon(pixmap);
}

bool spanish(const std::string& language) { return language == "es"; }

}  // namespace

std::unique_ptr<QMenu> build_tray_menu(const std::string& language) {
  const bool es = spanish(language);
  auto menu = std::make_unique<QMenu>();
  // Plain labels: no '&', so no keyboard accelerators.
  menu->addAction(es ? "Abrir" : "Open")->setData(QStringLiteral("open"));
  menu->addAction(es ? "Salir" : "Quit")->setData(QStringLiteral("quit"));
  return menu;
}

std::expected<std::unique_ptr<Tray>, std::string> Tray::build(const std::string& language) {
  const auto image = decode(image_of(TrayState::UpToDate));
  if (!image) return std::unexpected(std::string("the tray image cannot be decoded"));
  std::unique_ptr<Tray> tray(new Tray());
  tray->icon_.setIcon(*image);
  tray->icon_.setToolTip(QString::fromUtf8(build::product_name.data(), build::product_name.size()));
  tray->spanish_ = spanish(language);
  tray->menu_ = build_tray_menu(language);
  connect(tray->menu_.get(), &QMenu::triggered, tray.get(),
          [t = tray.get()](QAction* action) { emit t->menu_event(action->data().toString()); });
  // The menu is the context menu only; a left click is the icon's own event.
  tray->icon_.setContextMenu(tray->menu_.get());
  connect(&tray->icon_, &QSystemTrayIcon::activated, tray.get(),
          [t = tray.get()](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) emit t->clicked();
          });
  tray->icon_.show();
  return tray;
}

void Tray::redraw(const TrayLook& look) {
  if (const auto image = decode(image_of(look.state))) icon_.setIcon(*image);
  icon_.setToolTip(QString::fromStdString(look.tooltip));
  // A menu in the same language is the same menu: only a change of language rebuilds it.
  if (look.spanish_menu == spanish_) return;
  auto menu = build_tray_menu(look.spanish_menu ? "es" : "en");
  connect(menu.get(), &QMenu::triggered, this, [this](QAction* action) { emit menu_event(action->data().toString()); });
  icon_.setContextMenu(menu.get());
  menu_.swap(menu);
  spanish_ = look.spanish_menu;
  menu.release()->deleteLater();
}

}  // namespace qh
