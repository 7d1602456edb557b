// Small helpers of the app tests.
#pragma once

#include <cstdlib>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "model/slotview.h"

namespace orbis::test {

inline QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

#ifndef _WIN32
// Runs the scope without the right to write what is read-only: root writes
// through permissions, so the effective user becomes nobody for the while.
class WithoutRoot {
 public:
  WithoutRoot() {
    if (geteuid() == 0) m_switched = seteuid(65534) == 0;
  }
  ~WithoutRoot() {
    // A test run that cannot become root again would go on as nobody.
    if (m_switched && seteuid(0) != 0) std::abort();
  }
  WithoutRoot(const WithoutRoot&) = delete;
  WithoutRoot& operator=(const WithoutRoot&) = delete;

 private:
  bool m_switched = false;
};

// Makes a file or directory readable by everyone and writable by nobody.
inline void makeReadOnly(const QString& path, bool directory) {
  ::chmod(path.toLocal8Bit().constData(), directory ? 0555 : 0444);
}
#endif

// A slot view that answers questions as told and keeps the boxes shown.
class RecordingView : public NullSlotView {
 public:
  bool answer = false;
  std::vector<std::string> boxes;  // "caption|text"
  bool question(const std::string& caption, const std::string& text) override {
    boxes.push_back(caption + "|" + text);
    return answer;
  }
  void error(const std::string& caption, const std::string& text) override { boxes.push_back(caption + "|" + text); }
};

}  // namespace orbis::test
