// The page's folder dialog, opened where the game is likely to be and in the page's language.
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLibraryInfo>

#include "shell_qt.hpp"

namespace qh {

void QtTranslations::use(const std::string& language) {
  if (language == language_) return;
  if (translator_) {
    QCoreApplication::removeTranslator(translator_.get());
    translator_.reset();
  }
  language_ = language;
  // Qt's texts are English to begin with.
  if (language == "en") return;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QString::fromStdString("qtbase_" + language),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return;
  }
  QCoreApplication::installTranslator(translator.get());
  translator_ = std::move(translator);
}

void open_folder_dialog(QWidget* parent, const FolderDialogSetup& setup, QtTranslations& translations,
                        std::function<void(std::optional<QString> folder)> done) {
  // Before the dialog exists, so that it is built in the right language.
  translations.use(setup.language);
  auto* dialog = new QFileDialog(parent);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (!setup.start_folder.isEmpty()) dialog->setDirectory(setup.start_folder);
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
    const QStringList chosen = dialog->selectedFiles();
    if (result == QDialog::Accepted && !chosen.isEmpty()) {
      done(QDir::toNativeSeparators(chosen.front()));
    } else {
      done(std::nullopt);
    }
  });
  dialog->open();
}

}  // namespace qh
