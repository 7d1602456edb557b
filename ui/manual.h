// The user manual inside the program: its pages (docs/manual/*.md, built in
// as resources under :/manual/) in a window of their own, opened at the
// chapter of the window the user is in. F1 anywhere opens it.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

class QPushButton;
class QTextBrowser;

namespace orbis {

// A chapter is the base name of its page ("setup" for setup.md).
struct ManualChapter {
  const char* name;
  const char* title;
};

// Every chapter, the contents first.
const std::vector<ManualChapter>& manualChapters();
// The title of a chapter, empty for none.
QString manualChapterTitle(const QString& chapter);
// The chapter of a window, by its object name or its kind (a message box:
// the messages; a file chooser: the files); "index" for any other.
QString manualChapterFor(const QWidget* window);

class ManualWindow : public QDialog {
  Q_OBJECT

 public:
  static const char* const kCaption;  // "Руководство пользователя"

  explicit ManualWindow(QWidget* parent);

  // Shows the page of the chapter; an unknown one shows the contents.
  void showChapter(const QString& chapter);
  // The chapter shown now (links followed included).
  QString chapter() const;
  QTextBrowser* browser() const { return m_text; }

 private:
  void followSource();

  QTextBrowser* m_text = nullptr;
  QPushButton* m_back = nullptr;
};

// Opens the manual at chapter over the window of `from`: a window of its own
// that stays usable while that window is modal. One per owning window,
// reused. Returns it.
ManualWindow* openManual(QWidget* from, const QString& chapter);

}  // namespace orbis
