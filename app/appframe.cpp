#include "appframe.h"

#include <QCoreApplication>
#include <QDir>

namespace orbis {

const char* const kAppTitle = "Конфигурирование приборов ЗИР/ОРБИС-2X  v4.33";
const char* const kErrorCaption = "Ошибка";

ProgramPaths ProgramPaths::ofApplication() { return at(QCoreApplication::applicationDirPath()); }

ProgramPaths ProgramPaths::at(const QString& dir) {
  ProgramPaths p;
  p.programDir = QDir::fromNativeSeparators(dir);
  if (!p.programDir.endsWith(QLatin1Char('/'))) p.programDir += QLatin1Char('/');
  return p;
}

std::string displayPath(const QString& path) { return QDir::toNativeSeparators(path).toStdString(); }

Message generalErrorMessage(const std::exception& e) { return {kAppTitle, e.what()}; }

}  // namespace orbis
