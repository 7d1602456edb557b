/*
 * Shows the program's message boxes, questions and file choosers through Qt's modal dialogs. Every
 * call blocks until the user answers, then hands the result back as a plain value. Box texts pass
 * through shownText first, while the choosers create their start folder and return an empty string
 * when cancelled, so a caller must test for that before using the path. The class keeps no state
 * of its own here, and qtDialogs hands out one shared instance.
 */
#include "ui/windowdialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "ui/manual.h"

namespace orbis {

QString rtcFilter() { return QStringLiteral("Файл RTC (*.rtc)"); }

QString shownText(const QString& text) {
  QString s = text;
  // The pair must go before the lone CR: in the other order "a\r\nb" would become "a\n\nb", with a
  // blank line in between.
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

namespace {
// Any value other than Error and Warning gets the information icon.
QMessageBox::Icon boxIcon(WindowDialogs::Icon icon) {
  return icon == WindowDialogs::Icon::Error     ? QMessageBox::Critical
         : icon == WindowDialogs::Icon::Warning ? QMessageBox::Warning
                                                : QMessageBox::Information;
}
}  // namespace

void QtWindowDialogs::message(QWidget* owner, Icon icon, const QString& caption, const QString& text) {
  QMessageBox box(boxIcon(icon), caption, shownText(text), QMessageBox::Ok, owner);
  // Set by hand, so the label does not depend on which Qt translation is loaded.
  box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
  box.exec();
}

void QtWindowDialogs::messageWithManual(QWidget* owner, Icon icon, const QString& caption, const QString& text,
                                        const QString& chapter) {
  QMessageBox box(boxIcon(icon), caption, shownText(text), QMessageBox::Ok, owner);
  box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
  QPushButton* manual = box.addButton(QString::fromUtf8(ManualWindow::kCaption), QMessageBox::HelpRole);
  manual->setObjectName(QStringLiteral("B_Manual"));
  // With a second button present, Enter and Escape both stay on OK, so the manual opens only on a
  // deliberate choice.
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
  // Runs after exec has returned, so the box is no longer on screen when the manual opens. The
  // button still belongs to the living box, which keeps the pointer comparison valid.
  if (box.clickedButton() == manual) openManual(owner, chapter);
}

bool QtWindowDialogs::question(QWidget* owner, const QString& caption, const QString& text, bool defaultYes) {
  QMessageBox box(QMessageBox::Question, caption, shownText(text), QMessageBox::Yes | QMessageBox::No, owner);
  box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
  box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
  box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
  // Escape and closing the box count as No even when defaultYes puts Enter on Yes.
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

WindowDialogs::Answer QtWindowDialogs::questionWithCancel(QWidget* owner, const QString& caption,
                                                         const QString& text) {
  QMessageBox box(QMessageBox::Question, caption, shownText(text),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, owner);
  box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
  box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
  box.button(QMessageBox::Cancel)->setText(QStringLiteral("Отмена"));
  box.setDefaultButton(QMessageBox::Cancel);
  box.setEscapeButton(QMessageBox::Cancel);
  switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    // Escape and the box's close button arrive here too, through the escape button set above.
    default: return Answer::Cancel;
  }
}

QString QtWindowDialogs::saveFileName(QWidget* owner, const QString& dir, const QString& presetName) {
  // A folder not there yet (the data folder at the first start) would leave
  // the chooser in the working directory.
  QDir().mkpath(dir);
  QFileDialog d(owner, QStringLiteral("Сохранить как"), dir, rtcFilter());
  d.setAcceptMode(QFileDialog::AcceptSave);
  d.setFileMode(QFileDialog::AnyFile);
  // A name typed without a suffix gets this one: "plan" comes back as "plan.rtc".
  d.setDefaultSuffix(QStringLiteral("rtc"));
  d.selectFile(presetName);
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return QString();
  return d.selectedFiles().constFirst();
}

QString QtWindowDialogs::savePdfFileName(QWidget* owner, const QString& dir, const QString& presetName) {
  QDir().mkpath(dir);
  QFileDialog d(owner, QStringLiteral("Сохранить PDF"), dir, QStringLiteral("PDF (*.pdf)"));
  d.setAcceptMode(QFileDialog::AcceptSave);
  d.setFileMode(QFileDialog::AnyFile);
  d.setDefaultSuffix(QStringLiteral("pdf"));
  d.selectFile(presetName);
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return QString();
  return d.selectedFiles().constFirst();
}

QString QtWindowDialogs::openFileName(QWidget* owner, const QString& dir) {
  QDir().mkpath(dir);
  QFileDialog d(owner, QStringLiteral("Открыть"), dir, rtcFilter());
  d.setAcceptMode(QFileDialog::AcceptOpen);
  // Only one file that already exists can be accepted, unlike in the save choosers.
  d.setFileMode(QFileDialog::ExistingFile);
  d.setDefaultSuffix(QStringLiteral("rtc"));
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return QString();
  return d.selectedFiles().constFirst();
}


QString QtWindowDialogs::saveTextFileName(QWidget* owner, const QString& caption, const QString& dir) {
  QDir().mkpath(dir);
  return QFileDialog::getSaveFileName(owner, caption, dir, QStringLiteral("Текст (*.txt)"));
}

// With the CSV filter chosen, "log" comes back as "log.csv" and "log.dat" stays as typed; any
// other filter result gives ".txt".
QString QtWindowDialogs::saveTableFileName(QWidget* owner, const QString& caption, const QString& dir) {
  QDir().mkpath(dir);
  const QString csv = QStringLiteral("CSV (*.csv)");
  QString chosen;
  QString path = QFileDialog::getSaveFileName(owner, caption, dir, QStringLiteral("Текст (*.txt);;") + csv, &chosen);
  // The filter chosen gives the format when the name has no suffix of its own.
  if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
    path += chosen == csv ? QStringLiteral(".csv") : QStringLiteral(".txt");
  return path;
}

WindowDialogs& qtDialogs() {
  // Built on the first call and kept until the program ends; callers must not delete it.
  static QtWindowDialogs dialogs;
  return dialogs;
}

}  // namespace orbis
