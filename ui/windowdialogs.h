// The message boxes and file choosers of the program. The main window, its
// dialogs and the traffic monitor ask through this seam, so tests can answer
// without a modal loop.
#pragma once

#include <QString>

class QWidget;

namespace orbis {

class WindowDialogs {
 public:
  enum class Icon { Information, Warning, Error };
  enum class Answer { Yes, No, Cancel };

  virtual ~WindowDialogs() = default;

  // A box owned by owner with the icon, caption, text ('\r' separates lines)
  // and an OK button.
  virtual void message(QWidget* owner, Icon icon, const QString& caption, const QString& text) = 0;
  // The same box with a button "Руководство пользователя" beside OK that
  // opens the manual at chapter.
  virtual void messageWithManual(QWidget* owner, Icon icon, const QString& caption, const QString& text,
                                 const QString& /*chapter*/) {
    message(owner, icon, caption, text);
  }
  // A Yes/No box with the question icon; true for Yes.
  virtual bool question(QWidget* owner, const QString& caption, const QString& text, bool defaultYes) = 0;
  // A Yes/No/Cancel box with the question icon, Cancel by default and on Escape.
  virtual Answer questionWithCancel(QWidget* owner, const QString& caption, const QString& text) = 0;

  // "Записать в файл": a save chooser in dir with the file name preset, filter
  // "Файл RTC (*.rtc)", default suffix "rtc", asking before overwriting.
  // Empty when cancelled.
  virtual QString saveFileName(QWidget* owner, const QString& dir, const QString& presetName) = 0;
  // "Прочитать из файла": an open chooser in dir for an existing file.
  virtual QString openFileName(QWidget* owner, const QString& dir) = 0;
  // "Сохранить PDF…": a save chooser in dir with the name preset, filter PDF,
  // default suffix "pdf", asking before overwriting; empty when cancelled.
  virtual QString savePdfFileName(QWidget* owner, const QString& dir, const QString& presetName) = 0;
  // A save chooser in dir for a text file (the traffic monitor's rows),
  // asking before overwriting; empty when cancelled.
  virtual QString saveTextFileName(QWidget* owner, const QString& caption, const QString& dir) = 0;
  // A save chooser in dir for a table as text or CSV (a name ending in ".csv"),
  // asking before overwriting; empty when cancelled.
  virtual QString saveTableFileName(QWidget* owner, const QString& caption, const QString& dir) {
    return saveTextFileName(owner, caption, dir);
  }
};

// Qt's message boxes and file dialogs.
class QtWindowDialogs : public WindowDialogs {
 public:
  void message(QWidget* owner, Icon icon, const QString& caption, const QString& text) override;
  void messageWithManual(QWidget* owner, Icon icon, const QString& caption, const QString& text,
                         const QString& chapter) override;
  bool question(QWidget* owner, const QString& caption, const QString& text, bool defaultYes) override;
  Answer questionWithCancel(QWidget* owner, const QString& caption, const QString& text) override;
  QString saveFileName(QWidget* owner, const QString& dir, const QString& presetName) override;
  QString openFileName(QWidget* owner, const QString& dir) override;
  QString savePdfFileName(QWidget* owner, const QString& dir, const QString& presetName) override;
  QString saveTextFileName(QWidget* owner, const QString& caption, const QString& dir) override;
  QString saveTableFileName(QWidget* owner, const QString& caption, const QString& dir) override;
};

// The Qt boxes every window uses until it is given others.
WindowDialogs& qtDialogs();

// The filter of both choosers.
QString rtcFilter();
// '\r' as the line break of a label or box.
QString shownText(const QString& text);

}  // namespace orbis
