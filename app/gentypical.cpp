// Writes the typical configurations into the directory given: for each model
// the initialisation's defaults of its family, with erased calibration, the
// error-registration mask a new system of each scheme gets, and the model's
// own ModifCode and ModelCode, stored as a write of it stores it.
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

#include "app/configfile.h"
#include "model/conversion.h"
#include "model/schemes.h"
#include "ops/initscript.h"

namespace {

struct Typical {
  const char* file;
  orbis::InitFamily family;
  uint8_t modifCode;
  uint8_t modelCode;
};

// ModelCode 1 is the four-flow-channel model; ModifCode 0x11 and 0x12 are the
// "-1" and "-2" variants of the six-flow-channel model, 20 the NAV-05.
constexpr Typical kTypicals[] = {
    {"orb24.rtc", orbis::InitFamily::FourFlow, 0x00, 1},
    {"orb26.rtc", orbis::InitFamily::Default, 0x10, 0},
    {"orb26-1.rtc", orbis::InitFamily::Default, 0x11, 0},
    {"orb26-2.rtc", orbis::InitFamily::Default, 0x12, 0},
    {"zir26200.rtc", orbis::InitFamily::Default, 0x00, 0},
    {"zir26300.rtc", orbis::InitFamily::Default, 0x00, 0},
    {"nav05.rtc", orbis::InitFamily::ThirdProduct, 20, 0},
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: orbis-gentypical DIRECTORY\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(dir)) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  for (const Typical& t : kTypicals) {
    orbis::TConfigImage image;
    orbis::applyInitScript(orbis::initScript(t.family, true, true), image);
    for (int n = 1; n <= image.u8(orbis::off::SysCount); ++n) {
      const int k = image.u8(orbis::TConfigImage::at(orbis::off::SysScheme, n, 1));
      image.setU8(orbis::TConfigImage::at(orbis::off::SysErrMask, n, 1), orbis::SchemeTable[static_cast<size_t>(k)].errBits);
    }
    image.setU8(orbis::off::ModifCode, t.modifCode);
    image.setU8(orbis::off::ModelCode, t.modelCode);
    // Exactly what a write of the file stores: the flow-channel mask and the
    // measured/programmed bits as the systems and channels give them.
    image = orbis::imageFromRecords(orbis::recordsFromImage(image), image);
    const QString path = dir + QLatin1Char('/') + QLatin1String(t.file);
    if (const auto error = orbis::saveConfigFile(image, path)) {
      std::fprintf(stderr, "%s\n", error->text.c_str());
      return 1;
    }
  }
  return 0;
}
